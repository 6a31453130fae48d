// The simulated bus as hidapi's callers see it: enumeration, opens, writes and reads by hidapi's rules.
// Driven through hidapi's own functions, as the device library drives it; judged through the simulator's
// API.
#include "simbus_fixture.h"

namespace {

using namespace simbus;

// Devices get their nodes in the order they are plugged, and the lists must keep it. The Absent
// chip "C" is left out of every list, while "D", which refuses to be opened, is still listed.
TEST_F(SimBus, EnumerationTakesAnIdOfZeroAsAnyAndListsInNodeOrder) {
    simchip::Attached keyboard = Builder().kind(Kind::Keyboard).plug();
    simchip::Attached chip = Builder().serialNumber("A").plug();
    simchip::Attached other = Builder().ids(0x04D8, 0x1234).serialNumber("B").manufacturer("Maker").plug();
    simchip::Attached hidden = Builder().serialNumber("C").plug();
    hidden->inject(Fault::Absent);
    simchip::Attached refusing = Builder().ids(0x04D8, 0x1234).serialNumber("D").plug();
    refusing->inject(Fault::RefuseOpen);

    // "C" has the same ids as "A", so the cases for product 0x00DF would show it if an absent
    // device were listed.
    const struct {
        unsigned short vendor, product;
        std::vector<std::string> serials;
    } cases[] = {
        {0, 0, {"SIM00001", "A", "B", "D"}},
        {0x04D8, 0, {"A", "B", "D"}},
        {0, 0x00DF, {"A"}},
        {0x04D8, 0x00DF, {"A"}},
        {0x04D8, 0x1234, {"B", "D"}},
        {0x0001, 0x0001, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> serials;
        hid_device_info* list = hid_enumerate(c.vendor, c.product);
        // It starts empty, which sorts before any path, so the first device passes the order check
        // as well.
        std::string previousPath;
        for (const hid_device_info* d = list; d != nullptr; d = d->next) {
            serials.push_back(narrow(d->serial_number));
            EXPECT_TRUE(c.vendor == 0 || d->vendor_id == c.vendor);
            EXPECT_TRUE(c.product == 0 || d->product_id == c.product);
            EXPECT_EQ(d->bus_type, HID_API_BUS_USB);
            EXPECT_LT(previousPath, d->path);  // one digit each here, so text order is node order
            previousPath = d->path;
            if (serials.back() == "B") {
                EXPECT_EQ(narrow(d->manufacturer_string), "Maker");
            }
        }
        // The strings compared afterwards are copies, so the list can go before the check.
        hid_free_enumeration(list);
        EXPECT_EQ(serials, c.serials) << std::hex << c.vendor << ":" << c.product;
        if (c.serials.empty()) {
            // A search without a match gives a null list, and its reason is read through the error
            // that belongs to no device.
            EXPECT_NE(narrow(hid_error(nullptr)).find("No HID devices"), std::string::npos);
        }
    }
    // The keyboard was plugged first on an empty bus, so it has node 0.
    EXPECT_EQ(keyboard->state().path, "/dev/hidraw0");
}

// The library tells a keyboard or a mouse from the chip by these, so every kind of device must show its own.
TEST_F(SimBus, EnumerationReportsEachDevicesUsage) {
    // The order of the cases is also the order of plugging and so of enumeration, which lets one
    // index serve the case, the listed device and the plugged one.
    const struct {
        const char* serial;
        Builder builder;
        simchip::Usage usage;
    } cases[] = {
        {"chip", Builder(), simchip::kVendorDefinedUsage},
        {"keyboard", Builder().kind(Kind::Keyboard), {0x01, 0x06}},
        {"mouse", Builder().kind(Kind::Keyboard).usage(simchip::kMouseUsage), {0x01, 0x02}},
        {"consumer", Builder().kind(Kind::Keyboard).usage(0x0C, 0x01), {0x0C, 0x01}},
        {"digitizer", Builder().kind(Kind::Keyboard).usage(simchip::kDigitizerUsage), {0x0D, 0x02}},
        {"odd chip", Builder().usage(0xFF42, 0x07), {0xFF42, 0x07}},
    };
    std::vector<simchip::Attached> plugged;
    // The cases are const, so each builder is copied before its serial number is set.
    for (const auto& c : cases)
        plugged.push_back(Builder(c.builder).serialNumber(c.serial).plug());
    // The first case compares the constant with what the device reports; this ties the constant
    // itself to its numbers.
    EXPECT_EQ(simchip::kVendorDefinedUsage, (simchip::Usage{0xFF00, 0x01}));

    hid_device_info* list = hid_enumerate(0, 0);
    std::size_t i = 0;
    for (const hid_device_info* d = list; d != nullptr; d = d->next, ++i) {
        // Stops the test before a surplus device could index past the end of the cases.
        ASSERT_LT(i, std::size(cases));
        SCOPED_TRACE(cases[i].serial);
        EXPECT_EQ(narrow(d->serial_number), cases[i].serial);
        EXPECT_EQ(d->usage_page, cases[i].usage.page);
        EXPECT_EQ(d->usage, cases[i].usage.usage);
        EXPECT_EQ(plugged[i]->state().usage, cases[i].usage);
        // An open handle describes its device the same way.
        Handle dev(*plugged[i]);
        // This description belongs to the open handle, so it is not freed here, unlike the
        // enumerated list.
        const hid_device_info* own = hid_get_device_info(dev);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->usage_page, cases[i].usage.page);
        EXPECT_EQ(own->usage, cases[i].usage.usage);
    }
    hid_free_enumeration(list);
    // The check in the loop catches a device too many, this one a device too few.
    EXPECT_EQ(i, std::size(cases));
}

TEST_F(SimBus, OpenByIdsTakesTheFirstMatchOrTheSerialNumber) {
    simchip::Attached keyboard = Builder().kind(Kind::Keyboard).plug();
    simchip::Attached first = Builder().serialNumber("A").plug();
    simchip::Attached second = Builder().serialNumber("B").plug();

    // A null serial number takes the first device whose ids match. "B" has to pass over "A", which
    // has the same ids.
    const struct {
        unsigned short vendor, product;
        const wchar_t* serial;
        const char* opens;  // serial number of the device opened, "" for none
    } cases[] = {
        {0, 0, nullptr, "SIM00001"},  // "any": the keyboard, first on the bus
        {0x04D8, 0, nullptr, "A"},   {0x04D8, 0x00DF, L"B", "B"},
        {0x04D8, 0x00DF, L"Z", ""},  {0x04D8, 0x00DE, nullptr, ""},
    };
    for (const auto& c : cases) {
        hid_device* dev = hid_open(c.vendor, c.product, c.serial);
        std::string opened;
        if (dev != nullptr) {
            wchar_t serial[32];
            // The length counts wide characters, not bytes.
            EXPECT_EQ(hid_get_serial_number_string(dev, serial, 32), 0);
            opened = narrow(serial);
        } else {
            EXPECT_EQ(narrow(hid_error(nullptr)), "Device with requested VID/PID/(SerialNumber) not found");
        }
        // After a failed open this passes null, which hidapi's close ignores.
        hid_close(dev);
        EXPECT_EQ(opened, c.opens) << std::hex << c.vendor << ":" << c.product;
    }
    // One open each: the keyboard by the "any" case, the second chip by its serial number. Passing
    // over a device while looking for a match does not count as opening it.
    EXPECT_EQ(keyboard->state().counters.opens, 1U);
    EXPECT_EQ(second->state().counters.opens, 1U);
}

TEST_F(SimBus, WriteTakesTheReportIdFirstAndReturnsTheLengthPassed) {
    simchip::Attached chip = Builder().latch(0x01).plug();
    Handle dev(*chip);
    ASSERT_NE(dev.dev, nullptr);

    // A first byte other than zero is no report id and is not dropped, so the indexes are the
    // report's own: 11 is the set mask.
    Bytes unnumbered(16, 0);  // no report id: the first byte is the report's own
    unnumbered[0] = 0x08;
    unnumbered[11] = 0x04;
    // The cases run in order on one chip and the latch carries over: 0x01 becomes 0x08, then 0x0C,
    // and the padded report leaves it there. Changing the order changes the expected lines.
    const struct {
        const char* name;
        Bytes bytes;
        int result;
        int error;
        const char* logged;  // "" for nothing
    } cases[] = {
        {"leading zero dropped", setClear(0x08, 0x01), 17, 0,
         "chip 04D8:00DF: pins set=0b00001000 clear=0b00000001 port=0b00001000"},
        {"first byte kept", unnumbered, 16, 0,
         "chip 04D8:00DF: pins set=0b00000100 clear=0b00000000 port=0b00001100"},
        {"short report padded",
         {0x00, 0x08, 0x00},
         3,
         0,
         "chip 04D8:00DF: pins set=0b00000000 clear=0b00000000 port=0b00001100"},
        {"unknown command", command(0x42), 17, 0, "chip 04D8:00DF: unknown command 0x42 ignored"},
        {"report id alone", {0x00}, -1, EINVAL, ""},
    };
    for (const auto& c : cases) {
        chip->clearLog();
        // Cleared first, since an earlier failure would otherwise still be seen after a write that
        // succeeds.
        errno = 0;
        EXPECT_EQ(write(dev, c.bytes), c.result) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
        const std::vector<std::string> log = chip->log();
        // An empty text stands for an empty log, not for a log with one empty line.
        EXPECT_EQ(log, *c.logged == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.logged})
            << c.name;
    }
    EXPECT_EQ(chip->state().latch, 0x0C);
    // Five writes, four counted: the report id alone was refused, while the unknown command did
    // arrive.
    EXPECT_EQ(chip->state().counters.reportsWritten, 4U);
}

TEST_F(SimBus, AKeyboardCountsEveryReportAndNeverAnswers) {
    simchip::Attached keyboard = Builder().kind(Kind::Keyboard).plug();
    Handle dev(*keyboard);
    ASSERT_NE(dev.dev, nullptr);
    EXPECT_EQ(write(dev, command(0x80)), 17);
    // A feature report counts as a written report just as an output report does.
    EXPECT_EQ(hid_send_feature_report(dev, setClear(1, 0).data(), 17), 17);
    EXPECT_EQ(read(dev, 20).length, 0);
    // The comparison covers the whole structure, so the counters not named here must still have
    // their defaults.
    EXPECT_EQ(keyboard->state().counters,
              (simchip::Counters{.opens = 1, .reportsWritten = 2, .readTimeouts = 1}));
    EXPECT_TRUE(keyboard->log().empty());
}

// The first handle is opened before both reports and the second between them, so 0x11 may reach
// only the first. Each handle has its own queue: what one reads is still there for the other.
TEST_F(SimBus, EachHandleReadsOnlyWhatCameAfterItWasOpened) {
    simchip::Attached chip = Builder().plug();
    Handle early(*chip);
    chip->queueInputReport({0x11});
    Handle late(*chip);
    chip->queueInputReport({0x22, 0x23, 0x24});

    Read r = read(early, 0);
    EXPECT_EQ(r.data, (Bytes{0x11}));
    // The byte that did not fit, 0x24, is dropped with its report; the next read finds nothing.
    r = read(early, 0, 2);  // a smaller buffer gets the report's start
    EXPECT_EQ(r.data, (Bytes{0x22, 0x23}));
    EXPECT_EQ(read(early, 0).length, 0);
    EXPECT_EQ(read(late, 0).data, (Bytes{0x22, 0x23, 0x24}));

    // Unread reports beyond hidraw's 64 push the oldest out.
    for (unsigned i = 0; i < 70; ++i)
        chip->queueInputReport({static_cast<std::uint8_t>(i)});
    // Of the 70 reports, 0 to 5 were pushed out, so 6 is the oldest left.
    EXPECT_EQ(read(late, 0).data, (Bytes{6}));
    // Both handles add to the device's counter, two reports each; the empty read adds nothing.
    EXPECT_EQ(chip->state().counters.reportsRead, 4U);
    EXPECT_EQ(chip->state().counters.readTimeouts, 0U) << "a read of 0 ms never waited";
}

// A chip that refills faster than the host reads: every report queued is still there to be drained.
TEST_F(SimBus, ARaisedInputQueueLimitKeepsMoreThanHidrawsSixtyFour) {
    // What is kept is the smaller of the number queued and the limit, and it is the newest reports
    // that stay.
    const struct {
        const char* name;
        std::optional<unsigned> limit;  // none: hidraw's own
        unsigned queued;
        unsigned kept;
    } cases[] = {
        {"hidraw's", std::nullopt, 200, 64},
        {"raised", 300, 200, 200},
        {"raised and overrun", 300, 1000, 300},
        {"the most", simchip::kMaxInputQueue, 1500, simchip::kMaxInputQueue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Builder builder;
        // Without a limit the builder is left untouched, so the default itself is tested.
        if (c.limit)
            builder.inputQueueLimit(*c.limit);
        simchip::Attached chip = builder.plug();
        EXPECT_EQ(chip->state().inputQueueLimit, c.limit.value_or(simchip::kHidrawQueue));
        Handle dev(*chip);
        for (unsigned i = 0; i < c.queued; ++i)
            chip->queueInputReport({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)});
        // With 1000 queued and 300 kept, the first one read must be number 700. It comes as 0xBC,
        // 0x02, since one byte could not tell apart more than 256 reports.
        unsigned expected = c.queued - c.kept;  // the oldest kept
        unsigned got = 0;
        for (Read r = read(dev, 0); r.length > 0; r = read(dev, 0), ++got, ++expected) {
            ASSERT_EQ(r.data,
                      (Bytes{static_cast<std::uint8_t>(expected), static_cast<std::uint8_t>(expected >> 8)}))
                << "report " << got;
        }
        EXPECT_EQ(got, c.kept);
    }
    // Set on a chip already plugged, it holds for the handles open then too.
    simchip::Attached chip = Builder().plug();
    // The handle is opened before the limit is raised, and must still keep all 100 reports.
    Handle dev(*chip);
    chip->setInputQueueLimit(100);
    for (unsigned i = 0; i < 100; ++i)
        chip->queueInputReport({0x42});
    unsigned got = 0;
    while (read(dev, 0).length > 0)
        ++got;
    EXPECT_EQ(got, 100U);
    EXPECT_THROW(chip->setInputQueueLimit(0), std::invalid_argument);
    EXPECT_THROW(chip->setInputQueueLimit(simchip::kMaxInputQueue + 1), std::invalid_argument);
    EXPECT_THROW(Builder().inputQueueLimit(0), std::invalid_argument);
}

TEST_F(SimBus, ABlockingReadWaitsForTheReportAndATimedOneGivesUp) {
    simchip::Attached chip = Builder().plug();
    Handle dev(*chip);
    // The thread gets its own copy of the Chip, which acts on the same device. Should it send
    // before the read has begun, the report still waits in the handle's queue.
    std::thread sender([chip = *chip]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        chip.queueInputReport({0x80, 1, 2});
    });
    // A timeout of -1 waits without limit, so a report that failed to wake the reader would hang
    // the test here.
    const Read blocked = read(dev, -1);
    sender.join();
    EXPECT_EQ(blocked.data, (Bytes{0x80, 1, 2}));

    EXPECT_EQ(read(dev, 30).length, 0);
    // Only the read that gave up is counted; the blocking one got its report.
    EXPECT_EQ(chip->state().counters.readTimeouts, 1U);
    // Without this, hid_read would wait for a report that is not coming. In this mode it returns 0
    // at once, which is no error.
    ASSERT_EQ(hid_set_nonblocking(dev, 1), 0);
    unsigned char byte = 0;
    EXPECT_EQ(hid_read(dev, &byte, 1), 0);
}

}  // namespace
