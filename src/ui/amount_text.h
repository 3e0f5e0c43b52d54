#pragma once

#include <cstdint>
#include <string>

// A size as a player reads it: "512 bytes", "12.5 KB", "3.1 MB".
std::string sizeText(int64_t bytes);
