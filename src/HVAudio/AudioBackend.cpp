/*
 * Holds the process-wide backend pointer and the ordering of port names. The pointer must be set
 * before sharedAudioBackend() is called, which aborts the process while it is null;
 * hasSharedAudioBackend() lets a caller test first.
 */
#include "HVAudio/AudioBackend.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<AudioBackend*> g_backend{nullptr};
}

// The pointer is not owned: the backend must outlive its users.
void setSharedAudioBackend(AudioBackend* backend) { g_backend.store(backend, std::memory_order_release); }

bool hasSharedAudioBackend() { return g_backend.load(std::memory_order_acquire) != nullptr; }

AudioBackend& sharedAudioBackend()
{
    AudioBackend* b = g_backend.load(std::memory_order_acquire);
    if (!b) {
        std::fputs("Error: no audio backend installed\n", stderr);
        std::abort();
    }
    return *b;
}

bool naturalPortLess(const std::string& a, const std::string& b)
{
    std::size_t i = 0, j = 0;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && isDigit(a[ie])) ++ie;
            while (je < b.size() && isDigit(b[je])) ++je;
            // Compare the numbers without converting them (no overflow): skip leading zeros,
            // then longer is bigger, then digit by digit.
            std::size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            // "007" and "12" shrink to lengths 1 and 2, so 7 sorts first; a run of zeros keeps its
            // last one, so "00" compares as "0".
            if (ie - is != je - js) return ie - is < je - js;
            for (std::size_t k = 0; k < ie - is; ++k) {
                if (a[is + k] != b[js + k]) return a[is + k] < b[js + k];
            }
            if (ie - i != je - j) return ie - i < je - j;  // fewer leading zeros first
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    // The name that ends first sorts first; equal names give 0 < 0, false, as std::sort requires.
    return (a.size() - i) < (b.size() - j);
}
