/*
 * Loads a shared library at run time, looks up its eleven VCI_* exports into a table of function
 * pointers, and forwards each CanDriver call through that table. Load opens the library and
 * resolves every symbol. If any symbol is missing, it closes the library and returns nothing,
 * naming all the missing symbols in one message. The destructor closes the library, so the object
 * must outlive every call made through its table. OpenDevice and initCan record a failure text
 * when the result is not 1. A successful open resets both channels' health counters, and each
 * successful error-record read feeds the counters that busHealth and framesLost report.
 */
#include "can/vendor/vendor_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tarvelo {

// The exported functions take 32-bit unsigned values for the type, index, channel,
// reference type, counts and results, a signed 32-bit wait, and pointers to the
// records. The 32-bit Windows libraries use the stdcall convention.
#if defined(_WIN32) && !defined(_WIN64)
#define TARVELO_VCI_CALL __stdcall
#else
#define TARVELO_VCI_CALL
#endif

// One pointer per export, with the non-const record pointers of the libraries' signatures; each is
// filled by resolve before the object is built.
struct VendorLibrary::Api {
    using U = std::uint32_t;
    U(TARVELO_VCI_CALL* openDevice)(U, U, U);
    U(TARVELO_VCI_CALL* closeDevice)(U, U);
    U(TARVELO_VCI_CALL* initCan)(U, U, U, ChannelInitConfig*);
    U(TARVELO_VCI_CALL* readBoardInfo)(U, U, BoardInfo*);
    U(TARVELO_VCI_CALL* readErrInfo)(U, U, U, ErrorInfo*);
    U(TARVELO_VCI_CALL* getReference)(U, U, U, U, void*);
    U(TARVELO_VCI_CALL* setReference)(U, U, U, U, void*);
    U(TARVELO_VCI_CALL* startCan)(U, U, U);
    U(TARVELO_VCI_CALL* resetCan)(U, U, U);
    U(TARVELO_VCI_CALL* transmit)(U, U, U, CanFrameRecord*, U);
    U(TARVELO_VCI_CALL* receive)(U, U, U, CanFrameRecord*, U, std::int32_t);
};

namespace {

// Returns null on failure, with `why` set to the Windows error number or the dlerror text.
void* openLibrary(const std::string& path, std::string& why) {
#ifdef _WIN32
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) {
        why = "error " + std::to_string(GetLastError());
    }
    return reinterpret_cast<void*>(h);
#else
    // RTLD_NOW resolves the library's own references at load time, so unresolvable ones fail here
    // rather than at the first call; RTLD_LOCAL keeps its symbols out of later lookups by other
    // libraries.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        why = e ? e : "unknown error";
    }
    return h;
#endif
}

void closeLibrary(void* handle) {
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

void* symbol(void* handle, const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

// `name` as exported. A 32-bit Windows library may export its stdcall functions
// undecorated (the vendors' usual way) or decorated with the bytes of their arguments,
// as "_Name@N" (Microsoft's compiler) or "Name@N" (MinGW's): each is accepted.
template <class Fn>
bool resolve(void* handle, const char* name, Fn& fn, std::string& missing, int argumentBytes) {
    void* p = symbol(handle, name);
#if defined(_WIN32) && !defined(_WIN64)
    // `argumentBytes` is 4 per 32-bit argument, so VCI_OpenDevice is also tried as
    // "_VCI_OpenDevice@12" and then as "VCI_OpenDevice@12".
    const std::string decorated = std::string(name) + "@" + std::to_string(argumentBytes);
    if (!p) {
        p = symbol(handle, ("_" + decorated).c_str());
    }
    if (!p) {
        p = symbol(handle, decorated.c_str());
    }
#else
    (void)argumentBytes;
#endif
    if (!p) {
        // Missing names build up in one comma-separated list, so one failed load reports every
        // absent export.
        if (!missing.empty()) {
            missing += ", ";
        }
        missing += name;
        return false;
    }
    fn = reinterpret_cast<Fn>(p);
    return true;
}

}  // namespace

std::shared_ptr<VendorLibrary> VendorLibrary::load(const std::string& path, std::string& error) {
    std::string why;
    void* handle = openLibrary(path, why);
    if (!handle) {
        error = "cannot load the driver library " + path + ": " + why;
        return nullptr;
    }
    auto api = std::make_unique<Api>();
    std::string missing;
    // Every symbol is looked up even after one is missing, so that the error names them all.
    resolve(handle, "VCI_OpenDevice", api->openDevice, missing, 12);
    resolve(handle, "VCI_CloseDevice", api->closeDevice, missing, 8);
    resolve(handle, "VCI_InitCAN", api->initCan, missing, 16);
    resolve(handle, "VCI_ReadBoardInfo", api->readBoardInfo, missing, 12);
    resolve(handle, "VCI_ReadErrInfo", api->readErrInfo, missing, 16);
    resolve(handle, "VCI_GetReference", api->getReference, missing, 20);
    resolve(handle, "VCI_SetReference", api->setReference, missing, 20);
    resolve(handle, "VCI_StartCAN", api->startCan, missing, 12);
    resolve(handle, "VCI_ResetCAN", api->resetCan, missing, 12);
    resolve(handle, "VCI_Transmit", api->transmit, missing, 20);
    resolve(handle, "VCI_Receive", api->receive, missing, 24);
    if (!missing.empty()) {
        // The library is closed before returning; the partly filled table is dropped with `api`.
        closeLibrary(handle);
        error = "the driver library " + path + " does not export " + missing;
        return nullptr;
    }
    // The constructor is private, so the object is created with new here rather than with
    // make_shared.
    return std::shared_ptr<VendorLibrary>(new VendorLibrary(handle, std::move(api)));
}

VendorLibrary::VendorLibrary(void* handle, std::unique_ptr<Api> api)
    : m_handle(handle), m_api(std::move(api)) {}

VendorLibrary::~VendorLibrary() {
    // After this the pointers in m_api point into an unloaded library.
    closeLibrary(m_handle);
}

// The library tells nothing but its result; that much is passed on.
std::uint32_t VendorLibrary::openDevice(std::uint32_t t, std::uint32_t i, std::uint32_t r) {
    const std::uint32_t result = m_api->openDevice(t, i, r);
    // A successful open resets both channels' counters, so error records from an earlier session
    // do not carry over.
    if (result == 1) {
        for (BusHealthCounter& h : m_health) {
            h.reset();
        }
    } else {
        m_failure.fail("the driver library's VCI_OpenDevice returned " + std::to_string(result) +
                       " for device type " + std::to_string(t) + ", index " + std::to_string(i));
    }
    return result;
}
std::uint32_t VendorLibrary::closeDevice(std::uint32_t t, std::uint32_t i) {
    return m_api->closeDevice(t, i);
}
std::uint32_t VendorLibrary::initCan(std::uint32_t t, std::uint32_t i, std::uint32_t c,
                                     const ChannelInitConfig& config) {
    // The libraries take a non-const pointer; they are given a copy to keep ours intact.
    ChannelInitConfig copy = config;
    // The copy is passed so that any write by the library cannot reach the caller's configuration.
    const std::uint32_t result = m_api->initCan(t, i, c, &copy);
    if (result != 1) {
        // The channel is named as CAN1 or CAN2 from the zero-based index.
        m_failure.fail("the driver library's VCI_InitCAN returned " + std::to_string(result) +
                       " for channel CAN" + std::to_string(c + 1));
    }
    return result;
}
std::uint32_t VendorLibrary::readBoardInfo(std::uint32_t t, std::uint32_t i, BoardInfo& info) {
    return m_api->readBoardInfo(t, i, &info);
}
std::uint32_t VendorLibrary::readErrInfo(std::uint32_t t, std::uint32_t i, std::uint32_t c,
                                         ErrorInfo& e) {
    const std::uint32_t result = m_api->readErrInfo(t, i, c, &e);
    // Only successful reads on channels 0 and 1 are counted; other channels are passed to the
    // library but not tracked.
    if (result == 1 && c < m_health.size()) {
        m_health[c].errorRecord(e);
    }
    return result;
}
BusHealth VendorLibrary::busHealth(std::uint32_t c) const {
    // An untracked channel reads as a default BusHealth.
    return c < m_health.size() ? m_health[c].snapshot() : BusHealth{};
}
std::uint64_t VendorLibrary::framesLost(std::uint32_t c) const {
    // Lost frames are the receive overruns counted from the error records read so far.
    return busHealth(c).overruns;
}
std::uint32_t VendorLibrary::getReference(std::uint32_t t, std::uint32_t i, std::uint32_t c,
                                          std::uint32_t r, void* d) {
    return m_api->getReference(t, i, c, r, d);
}
std::uint32_t VendorLibrary::setReference(std::uint32_t t, std::uint32_t i, std::uint32_t c,
                                          std::uint32_t r, void* d) {
    return m_api->setReference(t, i, c, r, d);
}
std::uint32_t VendorLibrary::startCan(std::uint32_t t, std::uint32_t i, std::uint32_t c) {
    return m_api->startCan(t, i, c);
}
std::uint32_t VendorLibrary::resetCan(std::uint32_t t, std::uint32_t i, std::uint32_t c) {
    return m_api->resetCan(t, i, c);
}
std::uint32_t VendorLibrary::transmit(std::uint32_t t, std::uint32_t i, std::uint32_t c,
                                      const CanFrameRecord* frames, std::uint32_t count) {
    // The library's signature takes a non-const pointer, so constness is cast away to make the
    // call.
    return m_api->transmit(t, i, c, const_cast<CanFrameRecord*>(frames), count);
}
std::uint32_t VendorLibrary::receive(std::uint32_t t, std::uint32_t i, std::uint32_t c,
                                     CanFrameRecord* buffer, std::uint32_t capacity,
                                     std::int32_t waitMs) {
    return m_api->receive(t, i, c, buffer, capacity, waitMs);
}

}  // namespace tarvelo
