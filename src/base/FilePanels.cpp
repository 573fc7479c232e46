#include "base/FilePanels.h"

#include <string_view>

std::string fileURLText(const std::string& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char ch : path) {
        const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                           std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(ch)) != std::string_view::npos;
        if (plain) {
            url += static_cast<char>(ch);
        } else {
            url += '%';
            url += hex[ch >> 4];
            url += hex[ch & 0x0f];
        }
    }
    return url;
}
