#pragma once
// What a connection to the cloud may take: its share of the server and its time to arrive.
#include <cstddef>

namespace tiquel::cloud {

struct ConnectionLimits {
    std::size_t per_client = 24;       // connections of one client address at once
    int header_seconds = 10;           // the request line and headers, in all
    int body_pause_seconds = 10;       // the longest wait for the next bytes of a body
    std::size_t body_min_rate = 1024;  // bytes a second a body keeps up on average (after the pause)
    int write_seconds = 30;
    int keep_alive_seconds = 5;  // waiting for the next request on the same connection
    int keep_alive_requests = 100;
    // Behind a reverse proxy every connection comes from the proxy: no count per address.
    bool count_per_client = true;
};

}  // namespace tiquel::cloud
