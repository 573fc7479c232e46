#pragma once
// The version the window's version label shows ("V" and this).
inline constexpr const char* kLumvaraVersion = "0.1";
