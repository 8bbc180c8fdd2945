// The transmit panel's parser on any texts: it never crashes, and a row it accepts
// makes a frame within CAN's limits (CAN FD's lengths for an FD row).
#include <cstdint>
#include <string>
#include <variant>

#include "core/transmit/frame_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    tarvelo::FrameEntryTexts texts;
    texts.frameTypeIndex = data[0] % 3 - 1;
    texts.frameFormatIndex = data[1] % 5 - 1;  // none, data, remote, FD, FD with BRS
    // The rest is split into the four edits at NUL bytes.
    std::string* fields[] = {&texts.id, &texts.data, &texts.count, &texts.period};
    std::size_t field = 0;
    for (std::size_t i = 2; i < size; ++i) {
        if (data[i] == 0) {
            field = (field + 1) % 4;
        } else {
            fields[field]->push_back(static_cast<char>(data[i]));
        }
    }
    const auto parsed = tarvelo::parseFrameEntry(texts);
    if (const auto* entry = std::get_if<tarvelo::FrameEntry>(&parsed)) {
        const bool lengthFits = entry->fd ? tarvelo::trace::isFdLength(entry->dataLen) &&
                                                entry->typedLen <= entry->dataLen
                                          : entry->dataLen <= 8;
        if (!lengthFits || entry->id > 0x1FFFFFFFu || (!entry->extended && entry->id > 0x7FFu) ||
            (entry->fd && entry->remote)) {
            __builtin_trap();
        }
        const tarvelo::CanFrame f = tarvelo::applyFrameEntry(*entry, tarvelo::CanFrame{});
        if (f.length != entry->dataLen || f.id != entry->id ||
            (entry->fd && tarvelo::trace::fdLengthOfDlc(f.dlc) != f.length)) {
            __builtin_trap();
        }
        (void)tarvelo::fdPaddingNote(texts.frameFormatIndex, texts.data);
    }
    return 0;
}
