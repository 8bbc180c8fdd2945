/*
 * Plays a beep as a generated sine tone through ALSA's default playback device when built with
 * ALSA; otherwise it is a beeper with no device that does nothing. The constructor opens and
 * configures the device once. If either step fails, no device is kept and beep returns at once.
 * The handle lives in Device and is closed in the destructor.
 */
#include "app/alsa_beeper.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <vector>

#ifdef TARVELO_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace tarvelo {

#ifdef TARVELO_HAVE_ALSA

namespace {

constexpr unsigned kSampleRate = 48000;

// ALSA prints to stderr when the machine has no card; its absence is not an error.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

struct AlsaBeeper::Device {
    snd_pcm_t* pcm = nullptr;
};

AlsaBeeper::AlsaBeeper() {
    snd_lib_error_set_handler(&quietAlsa);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        return;
    }
    // Mono signed 16-bit little-endian interleaved samples at 48 kHz, software resampling allowed,
    // latency 50,000 microseconds.
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                           kSampleRate, 1, 50'000) < 0) {
        snd_pcm_close(pcm);
        return;
    }
    m_device = std::make_unique<Device>();
    m_device->pcm = pcm;
}

AlsaBeeper::~AlsaBeeper() {
    if (m_device) {
        snd_pcm_close(m_device->pcm);
    }
}

bool AlsaBeeper::hasDevice() const {
    return m_device != nullptr;
}

void AlsaBeeper::beep(unsigned frequencyHz, unsigned durationMs) {
    if (!m_device) {
        return;
    }
    // Example: 100 ms gives 4800 samples.
    const std::size_t samples = std::size_t{kSampleRate} * durationMs / 1000;
    std::vector<std::int16_t> tone(samples);
    const double step = 2.0 * M_PI * frequencyHz / kSampleRate;
    for (std::size_t i = 0; i < samples; ++i) {
        // An amplitude of 12000, below 16-bit full scale.
        tone[i] = static_cast<std::int16_t>(12000.0 * std::sin(step * static_cast<double>(i)));
    }
    snd_pcm_t* pcm = m_device->pcm;
    // After the previous beep's drain, the stream must be prepared again before it takes writes.
    snd_pcm_prepare(pcm);
    std::size_t done = 0;
    while (done < samples) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm, tone.data() + done, samples - done);
        if (n < 0) {
            // Recovers silently from underrun or suspend errors; if that fails, the rest of the
            // tone is dropped.
            n = snd_pcm_recover(pcm, static_cast<int>(n), 1);
            if (n < 0) {
                return;
            }
            continue;
        }
        // writei may take fewer samples than asked, so the loop resumes from there.
        done += static_cast<std::size_t>(n);
    }
    // Returns when the tone has been played, as the system beep does.
    snd_pcm_drain(pcm);
}

#else

struct AlsaBeeper::Device {};
AlsaBeeper::AlsaBeeper() = default;
AlsaBeeper::~AlsaBeeper() = default;
bool AlsaBeeper::hasDevice() const {
    return false;
}
void AlsaBeeper::beep(unsigned, unsigned) {}

#endif

}  // namespace tarvelo
