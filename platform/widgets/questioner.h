#pragma once

#include <QString>

namespace widgets {

// Asks the user to confirm; tests answer in its place.
class Questioner {
public:
    virtual ~Questioner() = default;
    virtual bool confirm(const QString& question) = 0;
};

// A modal question with OK and Cancel.
class MessageBoxQuestioner : public Questioner {
public:
    explicit MessageBoxQuestioner(QString caption) : caption_(std::move(caption)) {}
    bool confirm(const QString& question) override;

private:
    QString caption_;
};

} // namespace widgets
