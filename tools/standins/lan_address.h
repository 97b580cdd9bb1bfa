// The IPv4 addresses by which other machines on a network may reach this one: those of the
// interfaces that are up and running and not loopback, in the system's order, with their names.
//
//   for (const LanAddress& a : lan_addresses()) printf("%s on %s\n", a.address.c_str(), a.interface.c_str());
#pragma once

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <string>
#include <vector>

struct LanAddress {
    std::string address;    // dotted quad
    std::string interface;  // its interface's name ("eth0")
};

inline std::vector<LanAddress> lan_addresses() {
    std::vector<LanAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        const unsigned need = IFF_UP | IFF_RUNNING;
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & need) != need ||
            (i->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &((const sockaddr_in*)i->ifa_addr)->sin_addr, text, sizeof text)) {
            out.push_back({text, i->ifa_name});
        }
    }
    freeifaddrs(list);
    return out;
}
