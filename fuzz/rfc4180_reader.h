// A strict reader of RFC 4180 CSV text, the reference against which the
// exam files' writer is checked: every record ends with CR LF, a field is
// either plain (no comma, quote, CR or LF) or enclosed in double quotes with
// inner quotes doubled. Anything else is refused.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class Rfc4180Reader {
  public:
    static std::optional<std::vector<QStringList>> parse(const QString& text);
};
