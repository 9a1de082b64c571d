#include <gtest/gtest.h>

#include "service.hpp"

// A mailed link returns only to an address the deployment named: the same scheme, host and port,
// a path under its path. Look-alike hosts, user parts and sibling paths do not pass.
TEST(ReturnAddress, OnlyTheNamedSiteAndPath) {
    const std::vector<std::string> configured = {"https://nube.mitienda.pe/app", "https://caja.mitienda.pe/"};
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://nube.mitienda.pe/app", true},
        {"https://nube.mitienda.pe/app/", true},
        {"https://nube.mitienda.pe/app/clave?x=1", true},
        {"https://NUBE.mitienda.pe:443/app", true},
        {"https://caja.mitienda.pe/", true},
        {"https://caja.mitienda.pe", true},
        {"https://caja.mitienda.pe/cualquier/ruta", true},
        {"https://nube.mitienda.pe/application", false},
        {"https://nube.mitienda.pe/", false},
        {"https://nube.mitienda.pe@evil.example/app", false},
        {"https://nube.mitienda.pe.evil.example/app", false},
        {"https://nube.mitienda.pe:8443/app", false},
        {"http://nube.mitienda.pe/app", false},
        {"https://evil.example\\@nube.mitienda.pe/app", false},
        {"https://evil.example/https://nube.mitienda.pe/app", false},
        {"http://127.0.0.1:4312/", true},
        {"http://127.0.0.1.evil.example/", false},
        {"javascript:alert(1)", false},
        {"https://nube.mitienda.pe/app#x", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(tiquel::cloud::allowed_return(c.url, configured), c.allowed) << c.url;
}
