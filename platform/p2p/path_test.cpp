#include "platform/p2p/path.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kivo::p2p {
namespace {

std::optional<std::size_t> loopback_mtu() {
    std::ifstream in("/sys/class/net/lo/mtu");
    std::size_t mtu = 0;
    if (!(in >> mtu)) return std::nullopt;
    return mtu;
}

TEST(HostPath, LoopbackCarriesItsMtuLessHeadersAndOtherPathsAreLeftToDiscovery) {
    auto mtu = loopback_mtu();
    if (!mtu) GTEST_SKIP() << "loopback MTU not readable";
    auto expected = [&](std::size_t headers, std::size_t cap) { return std::min(*mtu - headers, cap); };

    auto v4 = host_path_payload({asio::ip::make_address("127.0.0.1"), 4433});
    ASSERT_TRUE(v4);
    EXPECT_EQ(*v4, expected(28, 65507));
    // Any address in 127/8 is this host too.
    EXPECT_EQ(host_path_payload({asio::ip::make_address("127.0.0.2"), 4433}), v4);

    // Documentation addresses are never this host's.
    EXPECT_FALSE(host_path_payload({asio::ip::make_address("192.0.2.7"), 4433}));
    EXPECT_FALSE(host_path_payload({asio::ip::make_address("2001:db8::7"), 4433}));

    // IPv6 loopback exists only where IPv6 is enabled.
    if (auto v6 = host_path_payload({asio::ip::make_address("::1"), 4433})) {
        EXPECT_EQ(*v6, expected(48, 65527));
    }
}

}  // namespace
}  // namespace kivo::p2p
