// The README's main command (scripts/demo.sh) run in a fresh folder with the
// tool already built: it leaves the epoch table and the two pictures there.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <string>

#include "support/TestSupport.h"

namespace {

TEST(Demo, ReplaysTheBundledDriveIntoATableAndTwoPictures) {
    testsupport::TempDir dir;
    const auto r = testsupport::RunProgram({"/usr/bin/env", std::string("TESK_GPS_BIN=") + TESK_GPS_TOOL,
                                            "bash", std::string(TESK_GPS_SOURCE_DIR) + "/scripts/demo.sh"},
                                           std::string(), dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("drive.txt"), std::string::npos) << r.out;

    // The table: a header, then one row per epoch of the drive, all valid.
    const std::string table = testsupport::ReadFile(dir.file("drive.txt"));
    const auto rows = std::count(table.begin(), table.end(), '\n') - 1;
    EXPECT_GT(rows, 600);
    EXPECT_EQ(table.rfind("date", 0), 0u);

    // The track: raw and filtered polylines, broken once by the tunnel.
    pugi::xml_document track;
    ASSERT_TRUE(track.load_file(dir.file("track.svg").c_str()));
    EXPECT_EQ(track.select_nodes("//g[@class='raw']/polyline").size(), 2u);
    EXPECT_EQ(track.select_nodes("//g[@class='filtered']/polyline").size(), 2u);
    EXPECT_EQ(track.select_nodes("//line[@class='gap']").size(), 1u);

    // The sky: the satellites of the last report, some of them used in the fix.
    pugi::xml_document sky;
    ASSERT_TRUE(sky.load_file(dir.file("sky.svg").c_str()));
    EXPECT_GE(sky.select_nodes("//g[@class='satellites']/g").size(), 6u);
    EXPECT_GE(sky.select_nodes("//g[@class='satellite used']").size(), 4u);
}

}  // namespace
