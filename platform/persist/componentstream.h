#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <stdexcept>
#include <vector>

namespace persist {

// What was wrong with a component text or stream, and on which line of the text.
class ComponentError : public std::runtime_error {
public:
    ComponentError(const QString& message, int line);
    QString message() const { return message_; }
    int line() const { return line_; }

private:
    QString message_;
    int line_;
};

// The class library's component text for one object without children:
//   object Name: TClass
//     Text = 'a''b'#13'c' + 'd'
//     Number = $7F
//   end
// converted to its binary component stream: signature "TPF0", class and object name,
// typed property values, end markers. Throws ComponentError naming the line.
QByteArray componentTextToBinary(const QString& text);

// Reads a binary component stream into the object: the object name, then the properties in
// stream order, matched by name without regard to letter case; the class name is not compared.
// Either every property is assigned or, on an error, none. Throws ComponentError whose line is
// the property's position (1 for the first) when lines are not known.
void readComponent(const QByteArray& stream, QObject& target, const std::vector<int>& propertyLines = {});

// The line of each property in a component text, in order, for readComponent's messages.
std::vector<int> componentPropertyLines(const QString& text);

} // namespace persist
