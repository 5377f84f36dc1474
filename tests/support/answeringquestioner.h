#pragma once

#include "platform/widgets/questioner.h"

#include <QStringList>

// Stands in for the question box: keeps each question and gives the answer set.
class AnsweringQuestioner : public widgets::Questioner {
public:
    bool confirm(const QString& question) override
    {
        asked << question;
        return answer;
    }
    bool answer = true;
    QStringList asked;
};
