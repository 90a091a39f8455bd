/*
 * Checks the path from the kernel's mount table to the lines of a drive choice: parsing mountinfo
 * text, finding the mount that holds a path, telling disks from memory, and listing writable
 * drives with label and free space. The listing reads its mount table and device links from a fake
 * tree, while the mount points in it are real temporary folders, so free space comes from the real
 * file system.
 */
#include "launcher/app/drive_list.h"

#include <gtest/gtest.h>

#include "launcher/app/mount_table.h"
#include "tests/launcher/app/fake_tree.h"

namespace {

namespace app = sonnarius::app;
using sonnarius::fixtures::FakeTree;
using sonnarius::fixtures::TempFolder;

TEST(MountTable, LinesPathsAndTheMountThatHoldsAPath) {
    // The lines vary in what the parser must cope with: \040 is an escaped space, and the optional
    // fields before the lone dash number none, one or two. The broken line is skipped, so five
    // lines give four mounts and /home has index 3.
    const auto mounts = app::parseMountInfo(
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "30 27 259:2 / /media/My\\040Music rw,nosuid shared:7 master:1 - vfat /dev/sdb1 rw\n"
        "31 27 0:40 / /tmp rw - tmpfs tmpfs rw\n"
        "broken line\n"
        "32 27 0:41 / /home ro - btrfs /dev/nvme0n1p3 ro\n");
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[1].mountPoint, "/media/My Music");
    EXPECT_EQ(mounts[1].fsType, "vfat");
    EXPECT_EQ(mounts[1].source, "/dev/sdb1");
    EXPECT_EQ(mounts[1].major, 259u);
    EXPECT_TRUE(mounts[3].readOnly);
    EXPECT_EQ(app::mountHolding(mounts, "/media/My Music/organs")->mountPoint, "/media/My Music");
    // A mount point matches whole path components only: "/media/My Music" is a string prefix of
    // this path but does not hold it.
    EXPECT_EQ(app::mountHolding(mounts, "/media/My Musicals")->mountPoint, "/");
    // The path is normalised first, to /home/x, so /tmp does not claim it.
    EXPECT_EQ(app::mountHolding(mounts, "/tmp/../home/x")->mountPoint, "/home");
    EXPECT_TRUE(app::diskBacked(mounts[0]));
    EXPECT_FALSE(app::diskBacked(mounts[2]));  // memory
    EXPECT_TRUE(app::diskBacked(mounts[3]));   // btrfs has an anonymous device number but a device
    // A loop device has a /dev source yet does not count as a disk.
    EXPECT_FALSE(app::diskBacked(app::parseMountInfo("1 1 7:0 / /snap/x ro - squashfs /dev/loop0 ro\n")[0]));
    // A memory file system whose source was named like a device is still memory.
    for (const char* type : {"tmpfs", "ramfs"})
        EXPECT_FALSE(app::diskBacked(app::parseMountInfo(std::string("1 1 0:99 / /mnt/m rw - ") + type + " /dev/fake rw\n")[0]))
            << type;
}

TEST(DriveList, WritableDiskFileSystemsOnceEachWithLabelAndFreeSpace) {
    FakeTree tree;
    TempFolder data, music, home, readOnly;
    const std::string unwritable = "/nonexistent-mount-point-of-the-test";
    // Seven mounts leave three drives. 254:0 appears twice and its first mount point does not
    // exist, so the home folder must stand for it; 259:2 is listed once, without its bind mount;
    // the read-only and tmpfs lines drop out.
    tree.file("/proc/self/mountinfo",
              "27 1 254:0 / " + unwritable + " rw - ext4 /dev/vda1 rw\n"
              "28 1 254:0 /home " + home.path().string() + " rw - ext4 /dev/vda1 rw\n"
              "29 1 259:2 / " + data.path().string() + " rw - xfs /dev/nvme0n1p2 rw\n"
              "30 1 259:2 / " + data.path().string() + "/bind rw - xfs /dev/nvme0n1p2 rw\n"
              "31 1 8:17 / " + music.path().string() + " rw - vfat /dev/sdb1 rw\n"
              "32 1 8:33 / " + readOnly.path().string() + " ro - ext4 /dev/sdc1 ro\n"
              "33 1 0:40 / /tmp rw - tmpfs tmpfs rw\n");
    tree.file("/dev/sdb1", "");
    // The link's name carries the label with its space escaped as \x20, and its relative target
    // leads to /dev/sdb1, the source of the music mount.
    tree.link("/dev/disk/by-label/My\\x20Music", "../../sdb1");
    app::DriveSources sources;
    sources.root = tree.root();
    sources.home = home.path() / "organist";
    std::filesystem::create_directory(sources.home);
    const auto drives = app::listFixedDrives(sources);
    std::vector<std::string> roots;
    for (const auto& d : drives) roots.push_back(d.root);
    // Temporary folder names vary from run to run, so the expected roots are sorted to match the
    // list's order by path.
    std::vector<std::string> expected{data.path().string(), home.path().string(), music.path().string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(roots, expected);
    for (const auto& d : drives) {
        EXPECT_EQ(d.label, d.root == music.path().string() ? "My Music" : "") << d.root;
        EXPECT_GT(d.freeGb, 0u) << d.root;  // the test folders lie on a real drive
    }
}

TEST(DriveList, TheComboLineOfADrive) {
    // The last argument picks the language, 0 German and 1 English, which also sets the thousands
    // mark. A trailing slash is dropped, except where the path is "/" itself.
    EXPECT_EQ(app::driveLabelText({"/", "", 120}, 1), "/ – 120 GiB free");
    EXPECT_EQ(app::driveLabelText({"/media/data/", "Daten", 1234}, 0), "/media/data (Daten) – 1.234 GiB frei");
    EXPECT_EQ(app::driveLabelText({"/srv", "Archive", 2048}, 1), "/srv (Archive) – 2,048 GiB free");
    // A small drive to a tenth, rounded down: 2.8 GiB once read "2 GB free" before a test filled it.
    const auto tenth = static_cast<std::uint64_t>(2.8 * 1073741824.0);
    // The cast cuts 3,006,477,107.2 bytes to a whole number, a hair under 2.8 GiB, and the label
    // must still read 2.8.
    EXPECT_EQ(app::driveLabelText({"/mnt/small", "", 2, tenth}, 1), "/mnt/small – 2.8 GiB free");
    // Rounding to the nearest tenth would give 2,8 here.
    EXPECT_EQ(app::driveLabelText({"/mnt/small", "", 2, static_cast<std::uint64_t>(2.79 * 1073741824.0)}, 0),
              "/mnt/small – 2,7 GiB frei");
    // A large drive shows whole GiB even when its byte count is known.
    EXPECT_EQ(app::driveLabelText({"/big", "", 1234, 1234ull << 30}, 1), "/big – 1,234 GiB free");
}

}  // namespace
