#include "platform/ProxyRules.h"

#include <gtest/gtest.h>

namespace {

std::string Ftp(const std::string& proxies, const std::string& bypass = "", const std::string& host = "ftp.example.com")
{
    return CurlProxyFor({proxies, bypass}, ProxyScheme::Ftp, host);
}

}   // namespace

TEST(ProxyRules, OneProxyForAllOrTheEntryOfTheScheme)
{
    EXPECT_EQ(Ftp(""), "");
    EXPECT_EQ(Ftp("proxy.corp:3128"), "http://proxy.corp:3128");
    EXPECT_EQ(Ftp("proxy.corp"), "http://proxy.corp:80");
    EXPECT_EQ(Ftp("http://proxy.corp:8080/"), "http://proxy.corp:8080");
    EXPECT_EQ(Ftp("proxy.corp:8080/path"), "");   // a path is no address
    EXPECT_EQ(Ftp("HTTP://proxy.corp:8080"), "http://proxy.corp:8080");
    EXPECT_EQ(Ftp("[fd00::1]:3128"), "http://[fd00::1]:3128");
    EXPECT_EQ(Ftp("fd00::1"), "http://[fd00::1]:80");
    EXPECT_EQ(Ftp("user:pw@proxy:1"), "");
    // The first usable entry of the scheme wins; another scheme's is not taken.
    EXPECT_EQ(Ftp("http=web:80;https=tls:443;FTP=files:2121;ftp=second:1"), "http://files:2121");
    EXPECT_EQ(Ftp("http=web:80 https=tls:443"), "");
    EXPECT_EQ(CurlProxyFor({"ftp=files:2121;http=web:8080", ""}, ProxyScheme::Http, "ftp.example.com"),
              "http://web:8080");
    // SOCKS serves what no entry of its own names, as Windows does.
    EXPECT_EQ(Ftp("http=web:80;socks=sock:1081"), "socks4://sock:1081");
    EXPECT_EQ(Ftp("socks=sock"), "socks4://sock:1080");
    EXPECT_EQ(Ftp("socks=sock;ftp=files:21"), "http://files:21");
}

TEST(ProxyRules, BypassListLocalNamesAndLoopback)
{
    // Loopback goes direct unless "<-loopback>" says otherwise.
    for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost", "LocalHost", "::1"}) {
        EXPECT_EQ(Ftp("p:1", "", host), "") << host;
        EXPECT_EQ(Ftp("p:1", "<-loopback>", host), "http://p:1") << host;
    }
    EXPECT_EQ(Ftp("p:1", "", "127.0.0.1.evil.example"), "http://p:1");
    // "<local>": names without a dot, not addresses.
    EXPECT_EQ(Ftp("p:1", "<local>", "fileserver"), "");
    EXPECT_EQ(Ftp("p:1", "<local>", "ftp.example.com"), "http://p:1");
    EXPECT_EQ(Ftp("p:1", "<local>", "fd00::5"), "http://p:1");
    // Wildcards, any case, several separators; a scheme limits an entry.
    EXPECT_EQ(Ftp("p:1", "*.EXAMPLE.com"), "");
    EXPECT_EQ(Ftp("p:1", "*.example.com", "example.com"), "http://p:1");
    EXPECT_EQ(Ftp("p:1", "intranet; 10.*, ftp.*.com"), "");
    EXPECT_EQ(Ftp("p:1", "10.*", "10.1.2.3"), "");
    EXPECT_EQ(Ftp("p:1", "*ample*"), "");
    EXPECT_EQ(Ftp("p:1", "ftp.example.co"), "http://p:1");
    EXPECT_EQ(Ftp("p:1", "http://ftp.example.com"), "http://p:1");
    EXPECT_EQ(Ftp("p:1", "ftp://ftp.example.com"), "");
    EXPECT_EQ(Ftp("p:1", "[fd00::5]", "fd00::5"), "");
    EXPECT_EQ(Ftp("socks=s:1", "*.com"), "");
}

TEST(ProxyRules, ProxyShownWithoutSchemeOrCredentials)
{
    EXPECT_EQ(ProxyShownAs("http://user:secret@proxy.corp:3128/"), "proxy.corp:3128");
    EXPECT_EQ(ProxyShownAs("socks4://[::1]:1080"), "[::1]:1080");
    EXPECT_EQ(ProxyShownAs("proxy:8080"), "proxy:8080");
}
