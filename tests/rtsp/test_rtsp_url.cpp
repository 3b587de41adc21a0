// RTSP addresses: what is accepted, how credentials are taken apart and put back, and that
// the form for logs never keeps them.
#include <gtest/gtest.h>

#include "RtspSource.h"

TEST(RtspUrl, AddressesAreSplitIntoTheirParts) {
    rtsp::UrlParts p;
    ASSERT_TRUE(rtsp::ParseUrl("rtsp://cam.local/live/main", &p));
    EXPECT_EQ(p.host, "cam.local");
    EXPECT_EQ(p.port, 554);
    EXPECT_EQ(p.path, "/live/main");
    EXPECT_FALSE(p.hasCredentials);

    ASSERT_TRUE(rtsp::ParseUrl("RTSP://admin:a%40b%3Ac@127.0.0.2:8554", &p));
    EXPECT_EQ(p.user, "admin");
    EXPECT_EQ(p.password, "a@b:c");
    EXPECT_EQ(p.host, "127.0.0.2");
    EXPECT_EQ(p.port, 8554);
    EXPECT_EQ(p.path, "/");
    EXPECT_TRUE(p.hasCredentials);

    // The last '@' ends the credentials; a ':' after the first belongs to the password.
    ASSERT_TRUE(rtsp::ParseUrl("rtsp://u:p:q@r@[::1]:65535/a?b=c", &p));
    EXPECT_EQ(p.user, "u");
    EXPECT_EQ(p.password, "p:q@r");
    EXPECT_EQ(p.host, "::1");
    EXPECT_EQ(p.port, 65535);
    EXPECT_EQ(p.path, "/a?b=c");

    ASSERT_TRUE(rtsp::ParseUrl("rtsp://user@host/", &p));
    EXPECT_EQ(p.user, "user");
    EXPECT_EQ(p.password, "");

    for (const char* bad : {"",
                            "rtsp://",
                            "rtsp:///path",
                            "http://host/",
                            "rtsps://host/",
                            "rtsp://host:0/",
                            "rtsp://host:65536/",
                            "rtsp://host:/",
                            "rtsp://host:12a/",
                            "rtsp://u:p@/x",
                            "rtsp://host/a\nb",
                            "rtsp://host/a\rSET_PARAMETER",
                            "rtsp://ho st/",
                            "rtsp://host/a b",
                            "rtsp://u:%0d%0a@host/",
                            "rtsp://u:%4@host/",
                            "rtsp://[::1/",
                            "rtsp://[::1]x/",
                            "rtsp://h\x7fst/",
                            "rtsp://host:99999999999999999999/"}) {
        EXPECT_FALSE(rtsp::ParseUrl(bad, &p)) << bad;
        EXPECT_EQ(rtsp::WithoutCredentials(bad), "") << bad;
        EXPECT_EQ(rtsp::WithCredentials(bad, "u", "p"), "") << bad;
    }
}

TEST(RtspUrl, CredentialsGoInEncodedAndNeverSurviveTheLoggedForm) {
    const std::string user = "ad min:/";
    const std::string password = "p@ss w%rd:/?#\xe4";
    for (const char* url :
         {"rtsp://127.0.0.1:8554/stream", "rtsp://old:secret@127.0.0.1:8554/stream",
          "rtsp://:only@127.0.0.1:8554/stream"}) {
        SCOPED_TRACE(url);
        const std::string with = rtsp::WithCredentials(url, user, password);
        rtsp::UrlParts p;
        ASSERT_TRUE(rtsp::ParseUrl(with, &p)) << with;
        EXPECT_EQ(p.user, user);
        EXPECT_EQ(p.password, password);
        EXPECT_EQ(p.host, "127.0.0.1");
        EXPECT_EQ(p.port, 8554);
        EXPECT_EQ(p.path, "/stream");
        EXPECT_EQ(with.find("secret"), std::string::npos);

        for (const std::string& shown :
             {rtsp::WithoutCredentials(with), rtsp::WithoutCredentials(url)}) {
            EXPECT_EQ(shown, "rtsp://127.0.0.1:8554/stream");
        }
    }
    // No credentials given: none in the result either.
    EXPECT_EQ(rtsp::WithCredentials("rtsp://a:b@h/x", "", ""), "rtsp://h/x");
    EXPECT_EQ(rtsp::WithCredentials("rtsp://h/x", "", "pw"), "rtsp://:pw@h/x");
    // A control character would end up in a request header.
    EXPECT_EQ(rtsp::WithCredentials("rtsp://h/x", "u\r\nX: y", "p"), "");
}
