#pragma once
// tiquel-cloud's configuration: command line over the configuration file over defaults.
#include <string>
#include <vector>

#include "http/server.hpp"
#include "service.hpp"

namespace tiquel::cloud {

struct Config {
    std::string data_dir;
    std::string postgres_url;  // empty: the SQLite engine in the data folder
    int pg_connections = 16;
    ServerOptions server;
    ServiceSettings service;
    SmtpSettings smtp;  // no address: codes go to the mail folder of the data directory
    bool print_public_key = false;
};

// Reads the arguments and the file named by --config; throws with a Spanish message.
Config load_config(const std::vector<std::string>& args);

// The signing secret: the configured one, else the data folder's secret file, created on
// first start with 48 random bytes, readable only by its owner.
std::string signing_secret(const std::string& data_dir);

}  // namespace tiquel::cloud
