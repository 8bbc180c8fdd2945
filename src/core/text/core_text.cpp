/*
 * Translates the program's texts on demand and caches each answer per language, so that tr can
 * hand out plain C string pointers. setCoreTranslator creates or reuses a Catalogue under the
 * shared mutex and publishes it through the atomic current pointer. tr reads that pointer, then
 * looks up or fills the cache under the same mutex. Catalogues stay in the map for the whole run,
 * so a pointer read before a language switch still names a live Catalogue.
 */
#include "core/text/core_text.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tarvelo {

namespace {

// One language's translations, asked for as the texts are first used. Entries are
// never removed, so that the pointers handed out stay valid.
struct Catalogue {
    std::string language;
    TextTranslator translator;
    std::unordered_map<std::string, std::string> texts;
};

std::mutex& lock() {
    static std::mutex m;
    return m;
}

// Every language installed in this run, kept for the pointers handed out.
std::map<std::string, std::unique_ptr<Catalogue>>& catalogues() {
    static std::map<std::string, std::unique_ptr<Catalogue>> all;
    return all;
}

std::atomic<Catalogue*> g_current{nullptr};

}  // namespace

}  // namespace tarvelo

using tarvelo::Catalogue;
using tarvelo::g_current;
using tarvelo::lock;

const char* CoreText::tr(const char* source) {
    // With no language installed, the source pointer itself is returned and the lock is not taken.
    Catalogue* current = g_current.load(std::memory_order_acquire);
    if (!current) {
        return source;
    }
    std::lock_guard guard(lock());
    auto it = current->texts.find(source);
    if (it == current->texts.end()) {
        std::string translated = current->translator(source);
        // An empty translation keeps the source text. The string lives in an unordered_map node,
        // whose address survives rehashing, so the returned c_str stays valid.
        it = current->texts.emplace(source, translated.empty() ? std::string(source) : translated)
                 .first;
    }
    return it->second.c_str();
}

std::string CoreText::tr(const char* source, std::initializer_list<std::string_view> args) {
    return tarvelo::substituteArgs(tr(source), args);
}

namespace tarvelo {

std::string substituteArgs(std::string_view text, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(text.size() + 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only %1 to %9 count: "%0", a trailing "%", or "%3" with two arguments is copied as it
        // is.
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const std::size_t n = static_cast<std::size_t>(text[i + 1] - '1');
            if (n < args.size()) {
                out += *(args.begin() + n);
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

void setCoreTranslator(const std::string& language, TextTranslator translator) {
    std::lock_guard guard(lock());
    if (language.empty() || !translator) {
        g_current.store(nullptr, std::memory_order_release);
        return;
    }
    auto& slot = catalogues()[language];
    if (!slot) {
        slot = std::make_unique<Catalogue>();
        slot->language = language;
    }
    // Installing a language again replaces its translator but keeps the texts it has already
    // cached.
    slot->translator = std::move(translator);
    g_current.store(slot.get(), std::memory_order_release);
}

std::string coreLanguage() {
    const Catalogue* current = g_current.load(std::memory_order_acquire);
    return current ? current->language : std::string();
}

}  // namespace tarvelo
