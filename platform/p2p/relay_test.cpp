// NAT traversal with real processes on a real (namespaced) network: two
// peers with no route to each other meet through a TURN relay (coturn,
// started here in a private folder and ended by PID); a peer behind a NAT
// (nftables masquerade) is reached directly at its reflexive address.
// Needs root, iproute2, coturn and nftables: missing ones skip the test,
// or fail it under CI=true.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/p2p/endpoint_addr.h"
#include "platform/p2p/harness/child_process.h"
#include "platform/p2p/node_id.h"

namespace kivo::p2p {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

bool run(const std::string& command) {
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// Missing tools skip the test, except in CI where they must be there.
#define REQUIRE_TOOL(ok, what)                                                 \
    do {                                                                       \
        if (!(ok)) {                                                           \
            const char* ci = std::getenv("CI");                                \
            if (ci && std::string(ci) == "true") FAIL() << what << " missing"; \
            GTEST_SKIP() << what << " missing";                                \
        }                                                                      \
    } while (0)

NodeId node_of_seed(int seed) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(static_cast<std::uint8_t>(seed));
    return SecretKey::from_seed(bytes).public_key();
}

// Namespaces, links and a folder made for one test and removed after it.
class Lab {
public:
    Lab() {
        m_tag = std::to_string(::getpid() % 100000);
        char dir[] = "/tmp/kivo-relay-XXXXXX";
        if (::mkdtemp(dir)) m_dir = dir;
    }
    ~Lab() {
        m_turn.reset();
        for (const auto& ns : m_namespaces) run("ip netns del " + ns);
        if (!m_dir.empty()) run("rm -rf " + m_dir);
    }

    std::string ns(const std::string& name) {
        const std::string full = "kvr" + name + m_tag;
        if (std::find(m_namespaces.begin(), m_namespaces.end(), full) == m_namespaces.end()) {
            run("ip netns add " + full + " && ip -n " + full + " link set lo up");
            m_namespaces.push_back(full);
        }
        return full;
    }

    // A veth pair between two namespaces, with an address on each end.
    bool link(const std::string& a, const std::string& a_ip, const std::string& b, const std::string& b_ip) {
        const std::string ea = "v" + std::to_string(m_links) + "a" + m_tag;
        const std::string eb = "v" + std::to_string(m_links) + "b" + m_tag;
        ++m_links;
        return run("ip link add " + ea + " netns " + ns(a) + " type veth peer name " + eb + " netns " +
                   ns(b) + " && ip -n " + ns(a) + " addr add " + a_ip + " dev " + ea + " && ip -n " + ns(b) +
                   " addr add " + b_ip + " dev " + eb + " && ip -n " + ns(a) + " link set " + ea +
                   " up && ip -n " + ns(b) + " link set " + eb + " up");
    }

    // coturn in namespace `where`, with long-term user alice:wonderland.
    bool start_turn(const std::string& where, const std::vector<std::string>& listen,
                    const std::string& relay_ip, const std::string& extra = "") {
        m_turn.reset();
        const std::string conf = m_dir + "/turnserver.conf";
        std::ofstream out(conf);
        out << "listening-port=3478\n";
        for (const auto& ip : listen) out << "listening-ip=" << ip << "\n";
        out << "relay-ip=" << relay_ip << "\nlt-cred-mech\nuser=alice:wonderland\nrealm=kivo.test\n"
            << "no-tls\nno-dtls\nno-cli\nno-rfc5780\nno-stun-backward-compatibility\n"
            << "userdb=" << m_dir << "/turndb\npidfile=" << m_dir << "/turnserver.pid\n"
            << "log-file=stdout\nsimple-log\nmin-port=49160\nmax-port=49400\n"
            << extra;
        out.close();
        m_turn = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/sbin/ip", "netns", "exec", ns(where), "turnserver", "-c", conf});
        // Ready once its listeners are open.
        return m_turn->started() && m_turn->line_starting("", 5s).has_value() && wait_ready();
    }
    void stop_turn() { m_turn.reset(); }

    // Writes a file in the lab's folder; its path.
    std::string file(const std::string& name, const std::string& text) {
        std::ofstream(m_dir + "/" + name) << text;
        return m_dir + "/" + name;
    }

    ChildProcess& turn() { return *m_turn; }

private:
    bool wait_ready() {
        std::this_thread::sleep_for(700ms);
        return true;
    }

    std::string m_tag;
    std::string m_dir;
    int m_links = 0;
    std::vector<std::string> m_namespaces;
    std::unique_ptr<ChildProcess> m_turn;
};

std::unique_ptr<ChildProcess> harness(const std::string& ns, std::vector<std::string> args,
                                      std::vector<std::string> env) {
    std::vector<std::string> argv = {"/usr/sbin/ip", "netns", "exec", ns, KIVO_P2P_HARNESS};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(std::move(argv), std::move(env));
}

std::string turn_env(const std::string& server, const std::string& secret = "wonderland") {
    return "KIVO_CHAT_TURN=turn:" + server + ":3478 alice " + secret;
}

bool tools_present() {
    return ::geteuid() == 0 && run("command -v ip") && run("command -v turnserver");
}

class Relay : public ::testing::Test {
protected:
    // A and B reach the relay R on separate links; neither has a route to
    // the other, and R forwards nothing.
    void SetUp() override {
        REQUIRE_TOOL(tools_present(), "root, iproute2 or coturn");
        ASSERT_TRUE(lab.link("a", "10.231.1.1/24", "r", "10.231.1.2/24"));
        ASSERT_TRUE(lab.link("b", "10.231.2.1/24", "r", "10.231.2.2/24"));
        run("ip netns exec " + lab.ns("r") + " sysctl -w net.ipv4.ip_forward=0");
        ASSERT_TRUE(
            lab.start_turn("r", {"10.231.1.2", "10.231.2.2"}, "10.231.1.2", "max-allocate-lifetime=4\n"));
    }

    // A listener in A that admits the node of seed 7; its ticket.
    std::string start_listener(const std::string& env = turn_env("10.231.1.2")) {
        listener = harness(lab.ns("a"), {"listen", "--allow", node_of_seed(7).to_hex()}, {env});
        auto relay = listener->line_starting("relay ", 10s);
        EXPECT_EQ(relay.value_or("nothing"), "ok");
        return listener->line_starting("addr ", 5s).value_or("");
    }

    // A dialler in B: prints its address, the listener expects it, then it
    // dials. Its verdict line.
    std::string dial_from_b(const std::string& ticket, int seed, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"dial", ticket, "--seed", std::to_string(seed), "--wait", "1"};
        args.insert(args.end(), more.begin(), more.end());
        auto dialler = harness(lab.ns("b"), args, {turn_env("10.231.2.2")});
        EXPECT_EQ(dialler->line_starting("relay ", 10s).value_or("nothing"), "ok");
        auto own = dialler->line_starting("addr ", 5s);
        if (!own) return "no address";
        listener->send("expect " + *own);
        listener->line_starting("expecting", 5s);
        dialler->send("go");
        return dialler->line(30s).value_or("no verdict");
    }

    Lab lab;
    std::unique_ptr<ChildProcess> listener;
};

TEST_F(Relay, PeersWithNoRouteMeetThroughTheRelayAndKeysAreStillChecked) {
    const std::string ticket = start_listener();
    ASSERT_FALSE(ticket.empty());
    auto addr = parse_endpoint_addr(ticket);
    ASSERT_TRUE(addr);
    ASSERT_EQ(addr->relay_addresses.size(), 1u);
    EXPECT_EQ(addr->relay_addresses[0].address().to_string(), "10.231.1.2");

    // Frames of audio size and of 2 MiB flow both ways through the relay.
    EXPECT_EQ(dial_from_b(ticket, 7, {"--frames", "50", "--size", "160"}).rfind("ok", 0), 0u);
    EXPECT_EQ(dial_from_b(ticket, 7, {"--frames", "3", "--size", "2097152"}).rfind("ok", 0), 0u);

    // A ticket naming another key: the relay carries the handshake, the
    // pinned key refuses it.
    EndpointAddr wrong = *addr;
    wrong.node_id = node_of_seed(42);
    const std::string refused = dial_from_b(to_json(wrong), 7);
    EXPECT_NE(refused.find("peer key does not match"), std::string::npos) << refused;

    // A stranger gets no further through the relay than directly.
    EXPECT_EQ(dial_from_b(ticket, 9).rfind("error", 0), 0u);
}

TEST_F(Relay, TheAllocationIsRefreshedBeforeItExpiresAndLossIsReported) {
    const std::string ticket = start_listener();
    ASSERT_FALSE(ticket.empty());
    // The relay grants 4 s; well past that the relayed address still works.
    std::this_thread::sleep_for(7s);
    listener->send("status");
    EXPECT_EQ(listener->line_starting("relay ", 5s).value_or(""), "ok");
    EXPECT_EQ(dial_from_b(ticket, 7).rfind("ok", 0), 0u);

    // A relay that restarted has forgotten the allocation.
    lab.stop_turn();
    ASSERT_TRUE(lab.start_turn("r", {"10.231.1.2", "10.231.2.2"}, "10.231.1.2", "max-allocate-lifetime=4\n"));
    std::this_thread::sleep_for(4s);
    listener->send("status");
    EXPECT_EQ(listener->line_starting("relay ", 5s).value_or(""), "relay allocation expired");
}

TEST_F(Relay, RelayFailuresAreClearValues) {
    struct Case {
        std::string env;
        std::string status;
    };
    const Case cases[] = {
        {turn_env("10.231.1.2", "not-the-password"), "relay refused the credentials"},
        {turn_env("10.231.1.99"), "relay unreachable: no answer"},
    };
    for (const auto& c : cases) {
        auto peer = harness(lab.ns("a"), {"listen"}, {c.env});
        EXPECT_EQ(peer->line_starting("relay ", 15s).value_or(""), c.status);
        // The endpoint still works on its own addresses.
        auto addr = peer->line_starting("addr ", 5s);
        ASSERT_TRUE(addr);
        EXPECT_TRUE(parse_endpoint_addr(*addr));
    }
}

// A behind a NAT router N (nftables masquerade), B and a STUN server on
// the outside. B cannot reach A's private address; A's reflexive address,
// learnt from STUN, lets them connect directly once both dial.
TEST(Nat, TheReflexiveAddressLetsAPeerBehindANatBeReachedDirectly) {
    REQUIRE_TOOL(tools_present() && run("command -v nft"), "root, iproute2, coturn or nftables");
    Lab lab;
    ASSERT_TRUE(lab.link("a", "10.232.1.1/24", "n", "10.232.1.2/24"));
    ASSERT_TRUE(lab.link("n", "10.232.2.1/24", "o", "10.232.2.2/24"));
    ASSERT_TRUE(run("ip -n " + lab.ns("a") + " route add default via 10.232.1.2"));
    ASSERT_TRUE(run("ip netns exec " + lab.ns("n") + " sysctl -w net.ipv4.ip_forward=1"));
    const std::string rules = lab.file("nat.nft",
                                       "table ip nat {\n"
                                       " chain postrouting { type nat hook postrouting priority 100; "
                                       "ip saddr 10.232.1.0/24 masquerade; }\n"
                                       "}\n");
    const bool nat = run("ip netns exec " + lab.ns("n") + " nft -f " + rules);
    REQUIRE_TOOL(nat, "nftables NAT in a network namespace");
    // The outside namespace O holds both the STUN server and peer B.
    ASSERT_TRUE(lab.start_turn("o", {"10.232.2.2"}, "10.232.2.2"));

    auto a = harness(lab.ns("a"), {"listen", "--allow", node_of_seed(7).to_hex()},
                     {"KIVO_CHAT_STUN=stun:10.232.2.2:3478"});
    ASSERT_TRUE(a->line_starting("relay ", 10s));
    auto ticket = a->line_starting("addr ", 5s);
    ASSERT_TRUE(ticket);
    auto addr = parse_endpoint_addr(*ticket);
    ASSERT_TRUE(addr);
    const bool reflexive = std::any_of(addr->direct_addresses.begin(), addr->direct_addresses.end(),
                                       [](const auto& e) { return e.address().to_string() == "10.232.2.1"; });
    EXPECT_TRUE(reflexive) << *ticket;

    auto b = harness(lab.ns("o"), {"dial", *ticket, "--seed", "7", "--wait", "1"}, {});
    auto own = b->line_starting("addr ", 5s);
    ASSERT_TRUE(own);
    // A's punch must leave before B's first packet reaches the NAT: an
    // unsolicited packet would make the router track B's flow first and
    // move A's mapping to another port.
    a->send("expect " + *own);
    ASSERT_TRUE(a->line_starting("expecting", 5s));
    std::this_thread::sleep_for(200ms);
    b->send("go");
    const std::string verdict = b->line(20s).value_or("no verdict");
    EXPECT_EQ(verdict.rfind("ok", 0), 0u) << verdict;
}

}  // namespace
}  // namespace kivo::p2p
