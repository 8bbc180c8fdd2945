/*
 * Tests VendorLibrary, which loads an adapter library by path and forwards each call to it. The
 * fixture loads the library named by TARVELO_FAKE_VCI and then takes a second handle on that same
 * loaded module to reach its control functions. Those functions set the results the library's
 * calls return and report the arguments of the last call. The tests check that calls and their
 * records are forwarded and that bad results come back unchanged. They also check that error
 * records become per-channel bus health, that the driver factory loads the library, and that a
 * failed load names the path or the missing symbol.
 */
#include "can/vendor/vendor_library.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "can/driver_factory.h"

namespace tarvelo {
namespace {

using U = std::uint32_t;

// The stand-in's test controls, from the copy the backend loaded (the same module).
void* openLoaded(const char* path) {
#ifdef _WIN32
    // GetModuleHandleA finds only a module already in the process, so the controls come from the
    // copy VendorLibrary loaded.
    return reinterpret_cast<void*>(GetModuleHandleA(path));
#else
    // RTLD_NOLOAD returns null unless the library is already loaded, so this never loads a second
    // copy. A successful call still takes a reference, which closeLoaded gives back.
    return dlopen(path, RTLD_NOW | RTLD_NOLOAD);
#endif
}
void* symbolOf(void* module, const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
    return dlsym(module, name);
#endif
}
void closeLoaded(void* module) {
#ifdef _WIN32
    (void)module;  // GetModuleHandle took no reference
#else
    dlclose(module);
#endif
}

class VendorLibraryTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        lib = VendorLibrary::load(TARVELO_FAKE_VCI, error);
        ASSERT_TRUE(lib) << error;
        // The controls live in the same loaded library.
        controls = openLoaded(TARVELO_FAKE_VCI);
        ASSERT_TRUE(controls);
        setResults = reinterpret_cast<void (*)(U, U)>(symbolOf(controls, "fake_vci_set_results"));
        ASSERT_TRUE(setResults);
        // First argument is what most calls return and second is receive's count, as the tests
        // below use them. Setting both here gives every test the same starting point.
        setResults(1, 2);
    }
    void TearDown() override {
        // Restores the defaults, so a test that changed the results leaves none of that state in
        // the module.
        setResults(1, 2);
        closeLoaded(controls);
    }
    template <class Fn>
    Fn control(const char* name) {
        // Yields null for an unknown symbol, so a caller that may meet one checks the pointer
        // before calling it.
        return reinterpret_cast<Fn>(symbolOf(controls, name));
    }

    std::shared_ptr<VendorLibrary> lib;
    void* controls = nullptr;
    void (*setResults)(U, U) = nullptr;
};

TEST_F(VendorLibraryTest, ForwardsEveryCallWithItsRecords) {
    EXPECT_EQ(lib->openDevice(4, 0, 0), 1u);
    ChannelInitConfig config{};
    config.accMask = 0x12345678;
    EXPECT_EQ(lib->initCan(4, 0, 1, config), 1u);
    EXPECT_EQ(control<U (*)()>("fake_vci_last_init_channel")(), 1u);
    EXPECT_EQ(control<U (*)()>("fake_vci_last_acc_mask")(), 0x12345678u);

    CanFrameRecord frame{};
    frame.id = 0x7FF;
    EXPECT_EQ(lib->transmit(4, 0, 0, &frame, 1), 1u);
    EXPECT_EQ(control<U (*)()>("fake_vci_last_sent_id")(), 0x7FFu);

    CanFrameRecord buffer[500];
    // The library hands back two canned records whatever the requested count of 500.
    EXPECT_EQ(lib->receive(4, 0, 1, buffer, 500, 10), 2u);
    EXPECT_EQ(buffer[1].id, 0x111u);
    EXPECT_EQ(buffer[1].timestamp, 1001u);

    BoardInfo info{};
    EXPECT_EQ(lib->readBoardInfo(4, 0, info), 1u);
    EXPECT_EQ(info.hwVersion, 0x0123);
    EXPECT_STREQ(info.hwType, "FAKE-VCI");

    std::uint8_t write[2] = {0x00, 1};
    EXPECT_EQ(lib->setReference(4, 0, 0, 1, write), 1u);
    std::uint8_t read = 0x00;
    EXPECT_EQ(lib->getReference(4, 0, 0, 1, &read), 1u);
    EXPECT_EQ(read, 1);
}

TEST_F(VendorLibraryTest, BadResultsComeThroughUnchangedForTheCallersToGuard) {
    CanFrameRecord buffer[500];
    // 600 is past the 500-record buffer and kVciError is the error value. Both must reach the
    // caller as they are, with no clamping here.
    for (U bogus : {600u, kVciError}) {
        setResults(1, bogus);
        EXPECT_EQ(lib->receive(4, 0, 0, buffer, 500, 10), bogus);
    }
    setResults(0, 2);
    EXPECT_EQ(lib->openDevice(4, 0, 0), 0u);
}

// The error record as the controller fills it: events since the last read, the
// capture of the last bus error and the two error counters.
TEST_F(VendorLibraryTest, ErrorRecordsBecomeTheChannelsHealth) {
    auto setRecord = control<void (*)(U, U)>("fake_vci_set_error_record");
    ASSERT_TRUE(setRecord);
    EXPECT_EQ(lib->openDevice(4, 0, 0), 1u);
    EXPECT_EQ(lib->busHealth(1).state, ControllerState::Unknown);
    ErrorInfo e{};
    struct Case {
        U flags;
        std::uint8_t capture, rec, tec;
        BusErrorKind kind;
        ControllerState state;
    };
    // The receive-error counts 8 and 16 stay Active, 100 crosses the warning level of 96, and 130
    // or 136 cross the passive level of 128.
    const Case cases[] = {
        {kErrInfoBusError, 0x00 | 0x03, 8, 0, BusErrorKind::Bit, ControllerState::Active},
        {kErrInfoBusError, 0x40 | 0x0A, 16, 0, BusErrorKind::Form, ControllerState::Active},
        {kErrInfoBusError, 0x80 | 0x0A, 100, 0, BusErrorKind::Stuff, ControllerState::Warning},
        {kErrInfoBusError, 0xC0 | 0x08, 130, 0, BusErrorKind::Crc, ControllerState::Passive},
        {kErrInfoBusError, 0xC0 | 0x19, 0, 136, BusErrorKind::Ack, ControllerState::Passive},
        {kErrInfoArbitrationLost, 0, 0, 0, BusErrorKind::ArbitrationLost, ControllerState::Active},
        {kErrInfoOverrun | kErrInfoWarning, 0, 0, 0, BusErrorKind::Controller,
         ControllerState::Warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const BusHealth before = lib->busHealth(1);
        // Packs the capture into bits 0–7, the receive counter into 8–15 and the transmit counter
        // into 16–23. For the Ack row this gives 0xD9 | 136 << 16.
        setRecord(c.flags, c.capture | U{c.rec} << 8 | U{c.tec} << 16);
        EXPECT_EQ(lib->readErrInfo(4, 0, 1, e), 1u);
        const BusHealth after = lib->busHealth(1);
        // Each read adds exactly one event of the case's kind.
        EXPECT_EQ(after.count(c.kind), before.count(c.kind) + 1);
        EXPECT_EQ(after.state, c.state);
        EXPECT_EQ(after.rxErrors, c.rec);
        EXPECT_EQ(after.txErrors, c.tec);
        // Read again: the events were cleared, nothing more is counted.
        EXPECT_EQ(lib->readErrInfo(4, 0, 1, e), 1u);
        EXPECT_EQ(lib->busHealth(1).count(c.kind), after.count(c.kind));
    }
    // Only the overrun case loses a frame.
    EXPECT_EQ(lib->framesLost(1), 1u);
    // Every record was read for channel 1, so channel 0 has counted nothing.
    EXPECT_EQ(lib->busHealth(0).errorFrames(), 0u);

    // Puts 255 in the transmit-counter byte beside the bus-off flag.
    setRecord(kErrInfoBusOff, 0x00FF0000);
    lib->readErrInfo(4, 0, 1, e);
    EXPECT_EQ(lib->busHealth(1).state, ControllerState::BusOff);
    EXPECT_EQ(lib->busHealth(1).busOffs, 1u);
    setRecord(0, 0);
    lib->readErrInfo(4, 0, 1, e);
    EXPECT_EQ(lib->busHealth(1).state, ControllerState::Active);
    // Opening again starts over.
    EXPECT_EQ(lib->openDevice(4, 0, 0), 1u);
    EXPECT_EQ(lib->busHealth(1).errorFrames(), 0u);
}

TEST_F(VendorLibraryTest, TheFactoryLoadsItFromTheChoice) {
    DriverChoice choice;
    std::string error;
    // The choice text is "vendor:" followed by the library path.
    ASSERT_TRUE(parseDriverChoice(std::string("vendor:") + TARVELO_FAKE_VCI, choice, error));
    EXPECT_TRUE(createDriver(choice, {}, error)) << error;
}

TEST(VendorLibraryErrors, NameWhatIsMissing) {
    std::string error;
    EXPECT_FALSE(VendorLibrary::load("/no/such/libvci.so", error));
    EXPECT_NE(error.find("/no/such/libvci.so"), std::string::npos) << error;
    // The message must fit on one line.
    EXPECT_EQ(error.find('\n'), std::string::npos);

    error.clear();
    // This library lacks VCI_Receive, so the error names that symbol and not the ones the library
    // does export.
    EXPECT_FALSE(VendorLibrary::load(TARVELO_FAKE_VCI_PARTIAL, error));
    EXPECT_NE(error.find("VCI_Receive"), std::string::npos) << error;
    EXPECT_EQ(error.find("VCI_Transmit"), std::string::npos) << error;
}

}  // namespace
}  // namespace tarvelo
