// NumberFormat holds the exam's number rules: decimal rounding decided on the exact binary value
// of a double (exact ties to even, negative zero kept), signed and shortest round-trip texts, and
// the strict number grammar of the exam configuration file.
#pragma once

#include <QString>
#include <optional>

class NumberFormat {
  public:
    // The value rounded to `decimals` digits after the point, as text ("10.2", "-0.0", "3").
    static QString fixed(double value, int decimals);

    // As `fixed`, with "+" in front of any value that does not carry a minus sign.
    static QString signed_fixed(double value, int decimals);

    // The nearest double to the rounded decimal of `fixed`; a negative value keeps its sign.
    static double round_to(double value, int decimals);
    static double round_one_decimal(double value);

    // The shortest plain decimal that reads back as the same double, always with a digit after
    // the point: 10.0, 12.3, -0.0, 0.30000000000000004. Large or tiny values are written out in
    // full rather than with an exponent.
    static QString shortest_real(double value);

    // Optional sign and decimal digits, surrounding white space allowed; nothing for any other
    // text or a value outside the int range.
    static std::optional<int> read_integer(const QString& text);

    // Optional sign, digits with an optional fraction, optional exponent; surrounding white
    // space allowed. Nothing for any other text (no "nan", no "inf") or a value out of range.
    static std::optional<double> read_real(const QString& text);
};
