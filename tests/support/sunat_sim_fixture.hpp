#pragma once
// The SUNAT simulator listening on a port of this machine, as tiquel-sunat-sim serves it.
#include <httplib.h>

#include <thread>

#include "sunat_sim/simulator.hpp"

namespace tiquel::test {

class SimulatedSunat {
public:
    explicit SimulatedSunat(sunat_sim::Options options = {}) : sim_(std::move(options)) {
        sim_.serve(server_);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~SimulatedSunat() {
        server_.stop();
        thread_.join();
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/ol-ti-itcpfegem-beta/billService";
    }
    sunat_sim::Simulator& sim() { return sim_; }

private:
    sunat_sim::Simulator sim_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tiquel::test
