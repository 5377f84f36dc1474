#pragma once

#include <QString>

// The keys of the preferences file (all in one section) and what a missing key reads as.
namespace prefs {

// One key of the preferences file and the value it reads as when missing.
struct Key {
    const char* name;
    const char* fallback;
    QString key() const { return QString::fromLatin1(name); }
    QString defaultValue() const { return QString::fromLatin1(fallback); }
};

inline constexpr const char* section = "General";

// The largest file the window writes holds seven keys with values of at most 2047 characters
// each (what a read gives), about 14.5 kB; a larger one is damaged and never read whole.
inline constexpr qint64 maxFileSize = 20 * 1024;

inline constexpr Key year{"Leto", "2012"};
inline constexpr Key discipline{"Panoga", "T"};
inline constexpr Key card{"Tekmovalec", ""};
inline constexpr Key sex{"Spol", "M"};
inline constexpr Key category{"Kategorija", "C"};
inline constexpr Key style{"Slog", "A"};
// The request id of a save whose outcome is unknown, settled at the next start.
inline constexpr Key pendingSave{"Zahteva", ""};

} // namespace prefs
