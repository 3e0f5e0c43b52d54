/*
 * Turns a byte count into text, with units 1024 apart.
 */
#include "amount_text.h"

#include <cstdio>

std::string sizeText(int64_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    // The unit is chosen before rounding: 1048575 gives "1024.0 KB".
    char text[32];
    if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}
