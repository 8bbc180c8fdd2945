// Which frames of an index a filter passed: one bit a frame and a running count every
// 512 frames, so that the n-th passing frame (a row of a filtered view) and the row of
// a frame are found at once, in about 1/8 byte a frame.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace tarvelo::trace {

class FrameSelection {
  public:
    // `frames` frames, none selected.
    void reset(std::uint64_t frames) {
        m_frames = frames;
        m_words.assign(static_cast<std::size_t>((frames + 63) / 64), 0);
        m_before.clear();
        m_count = 0;
    }
    void select(std::uint64_t frame) { m_words[frame / 64] |= std::uint64_t{1} << (frame % 64); }
    // After the last select(): the counts.
    void finish() {
        m_before.clear();
        finishFrom(0);
    }
    // A trace that grows: room for `frames` frames, the new ones not selected; once
    // those among them that pass are selected, finishFrom(the old frames()).
    void grow(std::uint64_t frames) {
        if (frames > m_frames) {
            m_frames = frames;
            m_words.resize(static_cast<std::size_t>((frames + 63) / 64), 0);
        }
    }
    // After select() only on frames from `from` on: the counts, kept for the frames
    // before it.
    void finishFrom(std::uint64_t from) {
        // The counts before a block depend only on the words before it: they hold for
        // every block already counted up to the one `from` falls in.
        std::size_t block = std::min(static_cast<std::size_t>(from / 64 / kWordsPerBlock),
                                     m_before.empty() ? 0 : m_before.size() - 1);
        std::uint64_t n = m_before.empty() ? 0 : m_before[block];
        m_before.resize((m_words.size() + kWordsPerBlock - 1) / kWordsPerBlock, 0);
        for (std::size_t w = block * kWordsPerBlock; w < m_words.size(); ++w) {
            if (w % kWordsPerBlock == 0) {
                m_before[w / kWordsPerBlock] = n;
            }
            n += static_cast<std::uint64_t>(std::popcount(m_words[w]));
        }
        m_count = n;
    }

    std::uint64_t frames() const { return m_frames; }
    std::uint64_t count() const { return m_count; }
    bool selected(std::uint64_t frame) const {
        return frame < m_frames && ((m_words[frame / 64] >> (frame % 64)) & 1) != 0;
    }
    // The frame of the `row`-th selected frame (row < count()).
    std::uint64_t frameOfRow(std::uint64_t row) const {
        const auto block = static_cast<std::size_t>(
            std::upper_bound(m_before.begin(), m_before.end(), row) - m_before.begin() - 1);
        std::uint64_t left = row - m_before[block];
        for (std::size_t w = block * kWordsPerBlock; w < m_words.size(); ++w) {
            std::uint64_t word = m_words[w];
            const auto ones = static_cast<std::uint64_t>(std::popcount(word));
            if (left < ones) {
                for (; left > 0; --left) {
                    word &= word - 1;
                }
                return w * 64 + static_cast<std::uint64_t>(std::countr_zero(word));
            }
            left -= ones;
        }
        return m_frames;
    }
    // How many selected frames come before `frame`: the row it has, or would have.
    std::uint64_t rowOfFrame(std::uint64_t frame) const {
        frame = std::min(frame, m_frames);
        const std::size_t word = static_cast<std::size_t>(frame / 64);
        if (m_words.empty()) {
            return 0;
        }
        const std::size_t block = std::min(word / kWordsPerBlock, m_before.size() - 1);
        std::uint64_t n = m_before[block];
        for (std::size_t w = block * kWordsPerBlock; w < word && w < m_words.size(); ++w) {
            n += static_cast<std::uint64_t>(std::popcount(m_words[w]));
        }
        if (word < m_words.size() && frame % 64 != 0) {
            n += static_cast<std::uint64_t>(
                std::popcount(m_words[word] & ((std::uint64_t{1} << (frame % 64)) - 1)));
        }
        return n;
    }
    std::size_t memoryBytes() const {
        return (m_words.capacity() + m_before.capacity()) * sizeof(std::uint64_t);
    }

  private:
    static constexpr std::size_t kWordsPerBlock = 8;
    std::uint64_t m_frames = 0;
    std::uint64_t m_count = 0;
    std::vector<std::uint64_t> m_words;
    std::vector<std::uint64_t> m_before;  // selected frames before each block
};

}  // namespace tarvelo::trace
