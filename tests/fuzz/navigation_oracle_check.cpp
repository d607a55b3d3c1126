// Compares the shell's URL normalisation and navigation decisions with Node's WHATWG URL parser over
// the oracle's output (navigation_oracle.cjs). The shell may refuse what Node accepts (it is closed by
// default: IPv6, internationalised hosts, credentials), but where it accepts a URL its form must be
// Node's exactly, and it must never allow or open a URL that Node's form would not.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "navigation_policy.h"
#include "web_url.h"

int main(int argc, char** argv) {
    using namespace tessarine;
    if (argc != 2) {
        std::cerr << "usage: navigation_oracle_check EXPECTED.jsonl\n";
        return 2;
    }
    const AllowList allow_list(ReferenceHosts{"gamedb.example", "auctions.example", "market.example"});
    const std::string origin = "http://127.0.0.1:4000";
    std::ifstream expected(argv[1]);
    std::string line;
    long total = 0;
    long agreed = 0;
    long refused = 0;
    long wrong = 0;
    while (std::getline(expected, line)) {
        nlohmann::json entry = nlohmann::json::parse(line);
        const std::string input = entry["input"].get<std::string>();
        std::optional<std::string> node_href;
        if (entry["href"].is_string()) {
            node_href = entry["href"].get<std::string>();
        }
        std::optional<std::string> ours = normalize_web_url(input);
        ++total;
        NavigationDecision decision = decide_navigation(origin, allow_list, input);
        const bool node_allows = node_href && is_engine_url(origin, *node_href);
        const bool node_opens = node_href && !node_allows && allow_list.matches(*node_href);
        bool bad = false;
        if (ours && ours != node_href) {
            bad = true;
        } else if ((decision.allow && !node_allows) || (decision.open_external && !node_opens)) {
            bad = true;
        }
        if (bad) {
            ++wrong;
            std::cout << "DIFFERS " << nlohmann::json(input).dump() << "\n  node:  "
                      << (node_href ? *node_href : "(refused)") << "\n  shell: " << (ours ? *ours : "(refused)")
                      << "\n";
        } else if (ours) {
            ++agreed;
        } else {
            ++refused;
        }
    }
    std::cout << total << " URLs: " << agreed << " normalised exactly as Node does, " << refused
              << " refused by the shell, " << wrong << " different\n";
    return total > 0 && wrong == 0 ? 0 : 1;
}
