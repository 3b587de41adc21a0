// The added cameras as toolscfg.ini keeps them, and what the add dialog accepts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CameraList.h"
#include "IniStore.h"

namespace fs = std::filesystem;
using namespace strevo;

namespace {

struct TempIni {
    TempIni() {
        char tmpl[] = "/tmp/strevo-cameras-XXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/toolscfg.ini";
    }
    ~TempIni() { fs::remove_all(dir); }
    std::string Text() const {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir, path;
};

AddedCamera Cam(CameraKind kind, const std::string& address, const std::string& user = {}) {
    AddedCamera c;
    c.kind = kind;
    c.address = address;
    c.user = user;
    return c;
}

}  // namespace

TEST(CameraList, ListSurvivesTheFileAndShrinksWithoutGhosts) {
    TempIni ini;
    IniWriteString("WINDOW", "Width", "800", ini.path.c_str());
    const std::vector<AddedCamera> three = {
        Cam(CameraKind::kSdk, "127.0.0.2"),
        Cam(CameraKind::kRtsp, "rtsp://127.0.0.3:554/main?a=1,b=2", "op,er%1"),
        Cam(CameraKind::kRtsp, "rtsp://127.0.0.4:8554/sub", "admin"),
        Cam(CameraKind::kOnvif, "http://127.0.0.5:8080/onvif/device_service", "op"),
    };
    ASSERT_TRUE(SaveAddedCameras(ini.path, three));
    // The older kinds are stored exactly as before.
    EXPECT_NE(ini.Text().find("Camera1=sdk,,127.0.0.2\n"), std::string::npos);
    EXPECT_NE(ini.Text().find("Camera3=rtsp,admin,rtsp://127.0.0.4:8554/sub\n"),
              std::string::npos);
    auto back = LoadAddedCameras(ini.path);
    ASSERT_EQ(back.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(back[i].kind, three[i].kind);
        EXPECT_EQ(back[i].address, three[i].address);  // commas in the URL survive
        EXPECT_EQ(back[i].user, three[i].user);        // and in the user name
    }
    // Removing the first camera must not bring the old third entry back.
    ASSERT_TRUE(SaveAddedCameras(ini.path, {three[1], three[2]}));
    back = LoadAddedCameras(ini.path);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].address, three[1].address);
    ASSERT_TRUE(SaveAddedCameras(ini.path, {}));
    EXPECT_TRUE(LoadAddedCameras(ini.path).empty());
    char width[8] = {};
    IniGetString("WINDOW", "Width", "", width, sizeof width, ini.path.c_str());
    EXPECT_STREQ(width, "800");  // the rest of the file is left alone
}

TEST(CameraList, DamagedEntriesAreSkippedNotTrusted) {
    TempIni ini;
    {
        std::ofstream out(ini.path);
        out << "[CAMERAS]\n"
               "Camera1=sdk,,127.0.0.2\n"
               "Camera2=ftp,,127.0.0.3\n"                        // unknown kind
               "Camera3=sdk,,127.0.0.256\n"                      // not an address
               "Camera4=rtsp,,rtsp://admin:secret@127.0.0.5/\n"  // a password in the file
               "Camera5=rtsp,%zz,rtsp://127.0.0.6/\n"            // bad encoding
               "Camera6=http,,http://127.0.0.7/\n"
               "Camera7=sdk\n"
               "Camera8=rtsp,u,rtsp://127.0.0.8/main\n"
               "Camera9=onvif,,http://a:b@127.0.0.9/\n"  // a password in the file
               "Camera11=sdk,,127.0.0.9\n";  // after the gap: not part of the list
    }
    const auto cameras = LoadAddedCameras(ini.path);
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].address, "127.0.0.2");
    EXPECT_EQ(cameras[1].address, "rtsp://127.0.0.8/main");
    EXPECT_EQ(cameras[1].user, "u");
}

TEST(CameraList, TypedAddressesAndCredentialsInUrls) {
    AddedCamera c;
    std::string password, why;
    EXPECT_TRUE(NormaliseAddress(CameraKind::kSdk, " 127.0.0.2 ", &c, &password, &why));
    EXPECT_EQ(c.address, "127.0.0.2");
    for (const char* bad :
         {"", "127.0.0", "127.0.0.2.1", "01.2.3.4", "a.b.c.d", "1.2.3.4:80", "rtsp://127.0.0.2/"}) {
        why.clear();
        EXPECT_FALSE(NormaliseAddress(CameraKind::kSdk, bad, &c, &password, &why)) << bad;
        EXPECT_FALSE(why.empty());
    }
    EXPECT_TRUE(NormaliseAddress(CameraKind::kRtsp, "127.0.0.3", &c, &password, &why));
    EXPECT_EQ(c.address, "rtsp://127.0.0.3:554/main");

    // Credentials typed into the URL leave it: the stored address has none.
    c = AddedCamera{};
    password.clear();
    ASSERT_TRUE(NormaliseAddress(CameraKind::kRtsp, "rtsp://op:s%40cret@127.0.0.4:8554/live", &c,
                                 &password, &why));
    EXPECT_EQ(c.user, "op");
    EXPECT_EQ(password, "s@cret");
    EXPECT_EQ(c.address.find("cret"), std::string::npos);
    TempIni ini;
    ASSERT_TRUE(SaveAddedCameras(ini.path, {c}));
    EXPECT_EQ(ini.Text().find("cret"), std::string::npos);

    // What the operator typed in the fields wins over the URL's.
    c = AddedCamera{};
    c.user = "other";
    password = "typed";
    ASSERT_TRUE(
        NormaliseAddress(CameraKind::kRtsp, "rtsp://op:pw@127.0.0.4/live", &c, &password, &why));
    EXPECT_EQ(c.user, "other");
    EXPECT_EQ(password, "typed");
    EXPECT_FALSE(NormaliseAddress(CameraKind::kRtsp, "http://127.0.0.4/", &c, &password, &why));
    EXPECT_FALSE(NormaliseAddress(CameraKind::kRtsp, "rtsp://127.0.0.4/\nx", &c, &password, &why));

    // ONVIF: the device service as typed, the URL's credentials moved out.
    for (const char* good : {"127.0.0.5", "cam-1.local:8080", "HTTP://127.0.0.5/onvif/x"}) {
        c = AddedCamera{};
        EXPECT_TRUE(NormaliseAddress(CameraKind::kOnvif, good, &c, &password, &why)) << good;
        EXPECT_EQ(c.address, good);
    }
    c = AddedCamera{};
    password.clear();
    ASSERT_TRUE(NormaliseAddress(CameraKind::kOnvif, "http://op:p%2Cw@127.0.0.6:81/dev", &c,
                                 &password, &why));
    EXPECT_EQ(c.address, "http://127.0.0.6:81/dev");
    EXPECT_EQ(c.user, "op");
    EXPECT_EQ(password, "p,w");
    AddedCamera back;
    ASSERT_TRUE(ParseAddedCamera(FormatAddedCamera(c), &back));
    EXPECT_EQ(back.address, c.address);
    for (const char* bad : {"rtsp://127.0.0.6/", "op@127.0.0.6", "127.0.0.6:0", "127.0.0.6:70000",
                            "127.0.0.300", "127.0.0.6/path", "http://127.0.0.6/a b", "-x", "a_b"}) {
        why.clear();
        EXPECT_FALSE(NormaliseAddress(CameraKind::kOnvif, bad, &c, &password, &why)) << bad;
        EXPECT_FALSE(why.empty());
    }
}
