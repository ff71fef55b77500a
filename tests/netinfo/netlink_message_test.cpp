// The reader of the kernel's rtnetlink answers, over datagrams built as the kernel lays them out, the
// socket's requests against this namespace's own kernel tables, and the read of one link by its index
// in a namespace of the test's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/kernel/netlink_message.h"
#include "platform/linux/kernel/netlink_reader.h"
#include "platform/linux/kernel/rtnetlink_socket.h"
#include "tests/netinfo/run_ip.h"

using namespace linuxnet;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Messages and attributes both start on four-byte boundaries, so one helper serves both. A size of
// 7 grows to 8, and the added bytes are zero.
void Pad(Bytes* bytes) {
    bytes->resize(NLMSG_ALIGN(bytes->size()));
}

// The length counts the header and the value but not the padding: three bytes of value give a
// length of 7 in a block of 8. Length and type are written low byte first, the host order of a
// little-endian machine. The type may carry flag bits above its number, which one of the cases
// below uses.
Bytes Attribute(std::uint16_t type, const Bytes& value) {
    const auto length = static_cast<std::uint16_t>(NLA_HDRLEN + value.size());
    Bytes bytes = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                   static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(type >> 8)};
    bytes.insert(bytes.end(), value.begin(), value.end());
    Pad(&bytes);
    return bytes;
}

// Adds no padding of its own, so each part must already end on a four-byte boundary or the next
// one starts where the reader does not look.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes joined;
    for (const Bytes& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

// One message: the netlink header (host order, as the kernel writes it), then payload, padded.
Bytes Message(std::uint16_t type, std::uint16_t flags, std::uint32_t sequence, const Bytes& payload) {
    nlmsghdr header{};
    // Set before the padding, as the protocol wants: the length covers the header and payload, and
    // the reader rounds it up to find the next message.
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + payload.size());
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    header.nlmsg_seq = sequence;
    Bytes bytes(reinterpret_cast<const std::uint8_t*>(&header),
                reinterpret_cast<const std::uint8_t*>(&header) + sizeof header);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    Pad(&bytes);
    return bytes;
}

// A copy in a heap block of exactly its size, so that a read past the end is one the sanitizers see.
std::unique_ptr<std::uint8_t[]> Exact(const Bytes& bytes, size_t length) {
    // make_unique fills the block with zeros, and the copy takes the smaller of the two sizes, so
    // a length beyond the source would give trailing zeros instead of reading past it.
    auto copy = std::make_unique<std::uint8_t[]>(length);
    std::memcpy(copy.get(), bytes.data(), std::min(length, bytes.size()));
    return copy;
}

// Stops at the first Next that returns false, which is the end of the datagram or a message that
// can't be taken whole. The tests tell these apart by the number of messages.
std::vector<NetlinkMessage> Walk(NetlinkBytes datagram) {
    std::vector<NetlinkMessage> messages;
    NetlinkMessages walk(datagram);
    for (NetlinkMessage message; walk.Next(&message);) {
        messages.push_back(message);
    }
    return messages;
}

// 40 bytes: a header of 16, a zeroed ifinfomsg of 16, and a name attribute of 4 + 3 bytes padded
// to 8. With the 20 bytes of kDone the joined datagram has 60, the numbers that the cutting test
// below depends on.
const Bytes kFirst =
    Message(RTM_NEWLINK, NLM_F_MULTI, 7, Join({Bytes(16, 0), Attribute(IFLA_IFNAME, {'v', '0', 0})}));
const Bytes kDone = Message(NLMSG_DONE, NLM_F_MULTI, 7, {0, 0, 0, 0});

TEST(NetlinkMessagesTest, WalksEachMessageOfADatagram) {
    const Bytes datagram = Join({kFirst, kDone});
    const std::vector<NetlinkMessage> messages = Walk(NetlinkBytes(datagram.data(), datagram.size()));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].type, RTM_NEWLINK);
    EXPECT_EQ(messages[0].flags, NLM_F_MULTI);
    EXPECT_EQ(messages[0].sequence, 7u);
    // The attribute was padded before the message took its length, so its padding byte belongs to
    // the payload: 16 + 8 = 24.
    EXPECT_EQ(messages[0].payload.Length(), 16u + 8u);
    // The attributes begin behind the fixed struct of the message type, so the struct named here
    // must match the type: ifinfomsg for a link. A wrong one would start the walk in the middle of
    // other data.
    const NetlinkAttributes<IFLA_MAX> attributes(AttributesAfter<ifinfomsg>(messages[0]));
    EXPECT_EQ(attributes[IFLA_IFNAME].Text(), "v0");
    EXPECT_EQ(messages[1].type, NLMSG_DONE);
}

TEST(NetlinkMessagesTest, EveryCutDatagramGivesOnlyTheMessagesItHoldsWhole) {
    const Bytes datagram = Join({kFirst, kDone});
    for (size_t length = 0; length <= datagram.size(); ++length) {
        const auto cut = Exact(datagram, length);
        // Cuts of 0 to 39 bytes hold no whole message, 40 to 59 hold the first, and 60 holds both.
        // The block of exact size lets a sanitizer catch a read beyond the cut even when the count
        // is right.
        const size_t whole = length >= datagram.size() ? 2 : length >= kFirst.size() ? 1 : 0;
        EXPECT_EQ(Walk(NetlinkBytes(cut.get(), length)).size(), whole) << length << " bytes";
    }
}

TEST(NetlinkMessagesTest, AMessageLongerThanWhatIsLeftEndsTheWalk) {
    Bytes datagram = Join({kFirst, kDone});
    // The length was 20 and becomes 255 with only 20 bytes left. The message before it is still
    // delivered.
    datagram[kFirst.size()] = 0xFF;  // the second message's length, far past the end
    EXPECT_EQ(Walk(NetlinkBytes(datagram.data(), datagram.size())).size(), 1u);
    Bytes tiny = kDone;
    // A length of 15 can't cover the 16-byte header. Taken at its word, it would make the
    // payload's length wrap below zero.
    tiny[0] = NLMSG_HDRLEN - 1;  // shorter than its own header
    EXPECT_TRUE(Walk(NetlinkBytes(tiny.data(), tiny.size())).empty());
}

// An attribute may be there with no bytes, so present and value are checked apart: EmptyButPresent
// and Absent have the same empty value and differ only in present.
struct AttributeCase {
    const char* name;
    Bytes bytes;
    std::uint16_t type;
    bool present;
    Bytes value;
};

class NetlinkAttributesTest : public testing::TestWithParam<AttributeCase> {};

TEST_P(NetlinkAttributesTest, FindsTheValueOfAType) {
    const AttributeCase& c = GetParam();
    const auto exact = Exact(c.bytes, c.bytes.size());
    const NetlinkBytes found = NetlinkAttributes<IFA_MAX>(NetlinkBytes(exact.get(), c.bytes.size()))[c.type];
    EXPECT_EQ(found.Present(), c.present);
    EXPECT_EQ(Bytes(found.Data(), found.Data() + found.Length()), c.value);
}

// Where a type is repeated the later value wins, and flag bits are masked off before the lookup.
// IFA_MAX + 1 lies outside a table sized by IFA_MAX and must be skipped, not stored, while the
// walk goes on. A length of 200 with 8 bytes left, or of 3 for a 4-byte header, ends the walk,
// because nothing then tells where the next attribute starts; the good IFA_LOCAL after the short
// one is therefore not found.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetlinkAttributesTest,
    testing::Values(
        AttributeCase{"Found",
                      Join({Attribute(IFA_ADDRESS, {1, 2, 3, 4}), Attribute(IFA_LOCAL, {5, 6, 7, 8})}),
                      IFA_LOCAL,
                      true,
                      {5, 6, 7, 8}},
        AttributeCase{"Absent", Attribute(IFA_ADDRESS, {1, 2, 3, 4}), IFA_LOCAL, false, {}},
        AttributeCase{"TheLastOfATypeCounts",
                      Join({Attribute(IFA_LOCAL, {1, 2, 3, 4}), Attribute(IFA_LOCAL, {9, 9, 9, 9})}),
                      IFA_LOCAL,
                      true,
                      {9, 9, 9, 9}},
        AttributeCase{"EmptyButPresent", Attribute(IFA_LABEL, {}), IFA_LABEL, true, {}},
        AttributeCase{"NestedFlagIgnored", Attribute(IFA_LOCAL | NLA_F_NESTED, {1}), IFA_LOCAL, true, {1}},
        AttributeCase{"TypeAboveTheTableIsPassedOver",
                      Join({Attribute(IFA_MAX + 1, {1}), Attribute(IFA_LOCAL, {2})}),
                      IFA_LOCAL,
                      true,
                      {2}},
        AttributeCase{"LengthPastTheEndEndsTheWalk",
                      Join({Attribute(IFA_ADDRESS, {1, 2, 3, 4}), Bytes{200, 0, IFA_LOCAL, 0, 1, 2, 3, 4}}),
                      IFA_LOCAL,
                      false,
                      {}},
        AttributeCase{"LengthBelowTheHeaderEndsTheWalk",
                      Join({Bytes{3, 0, IFA_ADDRESS, 0}, Attribute(IFA_LOCAL, {1})}),
                      IFA_LOCAL,
                      false,
                      {}},
        AttributeCase{"CutHeader", Bytes{8, 0}, IFA_LOCAL, false, {}}),
    [](const testing::TestParamInfo<AttributeCase>& row) { return row.param.name; });

TEST(NetlinkBytesTest, ValuesAndTextsStayInsideTheirBytes) {
    // A 32-bit 1 as a little-endian machine stores it, then two letters with no NUL behind them,
    // six bytes in all.
    const Bytes bytes = {1, 0, 0, 0, 'a', 'b'};
    const auto exact = Exact(bytes, bytes.size());
    const NetlinkBytes all(exact.get(), bytes.size());
    std::uint32_t value = 0;
    EXPECT_FALSE(all.ReadExactly(&value));  // six bytes are no u32
    EXPECT_TRUE(all.Slice(0, 4).ReadExactly(&value));
    EXPECT_EQ(value, 1u);
    // Only two bytes remain from offset 4, too few for four.
    EXPECT_FALSE(all.Read(4, &value));
    EXPECT_EQ(all.From(4).Text(), "ab");  // no NUL: the text ends with the bytes
    // The text ends at the first NUL, so of the four bytes only the first is left.
    EXPECT_EQ(all.Slice(0, 4).Text(), std::string("\x01", 1));
    EXPECT_FALSE(all.Slice(4, 3).Present());
    EXPECT_FALSE(all.From(7).Present());
    // Offset 6 is the end itself and gives a present, empty range, while offset 7 is beyond it and
    // gives an absent one. The slice from 4 of length 3 would also end at 7.
    EXPECT_TRUE(all.From(6).Present());
    EXPECT_EQ(all.From(6).Length(), 0u);
}

TEST(RtnetlinkSocketTest, DumpsEndAtDoneAndRefusalsCarryTheKernelsReason) {
    RtnetlinkSocket sock;
    std::string error;
    ASSERT_TRUE(sock.Open(&error)) << error;
    ifinfomsg links{};
    int loopbacks = 0;
    ASSERT_TRUE(sock.Transact(
        RtnetlinkRequest(RTM_GETLINK, NLM_F_DUMP, links),
        [&](const NetlinkMessage& message) {
            ifinfomsg info{};
            // The loopback link has index 1 in its network namespace, so exactly one message of
            // the dump may match. The type and the size of the payload are checked before the
            // index is read, and each match adds 1.
            loopbacks += message.type == RTM_NEWLINK && message.payload.Read(0, &info) && info.ifi_index == 1;
        },
        &error))
        << error;
    EXPECT_EQ(loopbacks, 1);
    // A dump of routes by destination length is one the kernel refuses under strict checking.
    rtmsg routes{};
    routes.rtm_family = AF_INET;
    routes.rtm_dst_len = 8;
    EXPECT_FALSE(sock.Transact(
        RtnetlinkRequest(RTM_GETROUTE, NLM_F_DUMP, routes), [](const NetlinkMessage&) {}, &error));
    EXPECT_EQ(error, "Invalid argument");
    int refusal = 0;
    ifinfomsg none{};
    // The largest index an int can hold, which no link is expected to have. This request has no
    // dump flag, so the kernel answers for one link, and the last argument receives its error
    // number, ENODEV, beside the text.
    none.ifi_index = 0x7FFFFFFF;
    EXPECT_FALSE(sock.Transact(
        RtnetlinkRequest(RTM_GETLINK, 0, none), [](const NetlinkMessage&) {}, &error, &refusal));
    EXPECT_EQ(refusal, ENODEV);
    // The socket stays usable for the next request.
    EXPECT_TRUE(sock.Transact(
        RtnetlinkRequest(RTM_GETLINK, NLM_F_DUMP, links), [](const NetlinkMessage&) {}, &error))
        << error;
}

// What a read tells of one link, in one line that a failed comparison shows whole.
std::string Described(const LinkSnapshot& link) {
    char text[INET6_ADDRSTRLEN];
    std::string described = std::to_string(link.index) + " " + link.name + " " + link.kind +
                            " up=" + std::to_string(link.up) +
                            " hw=" + std::to_string(link.hardwareAddress.size());
    for (const Ipv4Address& a : link.addresses) {
        // The buffer has room for the longer IPv6 form and serves both families. Each result is
        // copied into a std::string before the next call overwrites it.
        described += " " + std::string(inet_ntop(AF_INET, &a.address, text, sizeof text)) + "/" +
                     std::to_string(a.prefixLength);
    }
    for (const std::uint32_t gateway : link.gateways) {
        described += " via " + std::string(inet_ntop(AF_INET, &gateway, text, sizeof text));
    }
    for (const Ipv6Address& a : link.ipv6Addresses) {
        described += " " + std::string(inet_ntop(AF_INET6, a.address.data(), text, sizeof text)) + "/" +
                     std::to_string(a.prefixLength) + "%" + std::to_string(a.scope);
    }
    for (const Ipv6Bytes& gateway : link.ipv6Gateways) {
        described += " via " + std::string(inet_ntop(AF_INET6, gateway.data(), text, sizeof text));
    }
    return described;
}

// The read of one link asks the kernel for that link and for the addresses and routes through it alone;
// it must tell what the read of every link tells of it, and of an index no link has, that there is none.
TEST(ReadLinkTest, TellsOfALinkWhatTheReadOfEveryLinkTells) {
    const char* flag = std::getenv("KESTRANO_PRIVATE_NETNS");
    if (!flag || std::string(flag) != "1" || geteuid() != 0) {
        GTEST_SKIP()
            << "sets up the links of a namespace of its own: needs the test runner's namespace, as root";
    }
    // unshare moves only the calling thread, so the rest of the test process keeps its namespace.
    // An ASSERT that fails in here returns from the lambda alone, and the join below still takes
    // place.
    std::thread worker([] {
        // The thread's own namespace: what it reads and what the ip it starts changes are that namespace's.
        ASSERT_EQ(unshare(CLONE_NEWNET), 0);
        // The order matters: addrgenmode is set before the links come up, and the default routes
        // come last because the kernel must already reach each gateway through an address on a
        // link that is up. nodad spares the IPv6 address the wait for duplicate detection. The
        // second IPv4 default route has metric 7, since one with the same destination and metric
        // as the first would be refused.
        for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
                 {"link", "set", "lo", "up"},
                 {"link", "add", "kread0", "type", "veth", "peer", "name", "kread1"},
                 {"address", "add", "192.0.2.1/24", "dev", "kread0"},
                 {"address", "add", "192.0.2.9/24", "dev", "kread0"},
                 {"address", "add", "fd00:52::1/64", "dev", "kread0", "nodad"},
                 {"address", "add", "198.51.100.1/24", "dev", "kread1"},
                 // No link-local address, which the kernel would add whenever the carrier comes.
                 {"link", "set", "kread0", "addrgenmode", "none"},
                 {"link", "set", "kread1", "addrgenmode", "none"},
                 {"link", "set", "kread0", "up"},
                 {"link", "set", "kread1", "up"},
                 {"route", "add", "default", "via", "192.0.2.254", "dev", "kread0"},
                 {"route", "add", "default", "via", "198.51.100.254", "dev", "kread1", "metric", "7"},
                 {"route", "add", "default", "via", "fd00:52::fe", "dev", "kread0"}}) {
            ASSERT_TRUE(RunIp(step)) << step[0] << " " << step[1] << " " << step[2];
        }
        std::vector<LinkSnapshot> links;
        std::string error;
        ASSERT_TRUE(ReadLinks(LinkDetail::WithAddressesAndGateways, &links, &error)) << error;
        // The loopback link and the two ends of the veth pair.
        ASSERT_EQ(links.size(), 3u);
        for (const LinkSnapshot& each : links) {
            std::optional<LinkSnapshot> one;
            ASSERT_TRUE(ReadLink(each.index, &one, &error)) << error;
            ASSERT_TRUE(one.has_value()) << each.name;
            EXPECT_EQ(Described(*one), Described(each));
        }
        const auto first =
            std::find_if(links.begin(), links.end(), [](auto& l) { return l.name == "kread0"; });
        ASSERT_NE(first, links.end());
        // The loop above only shows that both reads agree, which they would also do if both left
        // something out. This checks one link against what was set up: both IPv4 addresses in the
        // order they were added, then the gateways and the IPv6 address with scope 0, the global
        // one.
        EXPECT_NE(Described(*first).find(
                      " 192.0.2.1/24 192.0.2.9/24 via 192.0.2.254 fd00:52::1/64%0 via fd00:52::fe"),
                  std::string::npos)
            << Described(*first);
        // The kernel gives no link the index 0, and the other number lies well past the last link
        // read. Both reads must succeed with an empty result: a link that is not there is an
        // answer, not an error.
        for (const int none : {0, links.back().index + 100}) {
            std::optional<LinkSnapshot> one;
            EXPECT_TRUE(ReadLink(none, &one, &error)) << error;
            EXPECT_FALSE(one.has_value()) << none;
        }
    });
    worker.join();
}

}  // namespace
