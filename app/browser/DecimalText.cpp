/*
 * Turns a double into text with std::to_chars, then gives whole numbers a fraction.
 */
#include "app/browser/DecimalText.h"

#include <charconv>

namespace kv::app {

std::string decimalText(double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // The n and i catch "nan" and "inf", which stay as they are; 120 prints as "120" and becomes
    // "120.0".
    if (text.find_first_of(".eni") == std::string::npos)
        text += ".0";
    return text;
}

} // namespace kv::app
