#pragma once

#include <string>

#include "archive/remedy.h"

// The dialog's words for a remedy: its buttons and menu commands, never a command-line option.
std::string dialogRemedy(wendlow::Remedy remedy);
