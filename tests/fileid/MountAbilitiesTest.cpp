// What a mount lacks is known for that mount only: once a mount of the
// process's namespace came or went (a stick unplugged, another mounted,
// which may take the old one's device number and mount id on kernels
// before 6.8), every mount is asked again.
#include "platform/fileid/MountAbilities.h"
#include "tests/support/FuseFileSystem.h"
#include "tests/support/OwnMounts.h"
#include "tests/support/TestEnv.h"

#include <QFile>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>

namespace tvl::fileid {
namespace {

TEST(MountAbilitiesTest, WhatAMountLacksIsAskedAgainOnceTheMountsChanged)
{
    const QByteArray folder = QFile::encodeName(test::freshDir(QStringLiteral("abilities")));
    noteMountLacks(AT_FDCWD, folder, Ability::HardLinks);
    EXPECT_TRUE(mountLacks(AT_FDCWD, folder, Ability::HardLinks));
    test::FuseFileSystem disk(test::FuseFileSystem::Kind::Bindfs);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason().toStdString();
    EXPECT_FALSE(mountLacks(AT_FDCWD, folder, Ability::HardLinks)) << "learned of another mount, kept";
    // Learned of this mount again, and kept while no mount comes or goes.
    noteMountLacks(AT_FDCWD, folder, Ability::HardLinks);
    EXPECT_TRUE(mountLacks(AT_FDCWD, folder, Ability::HardLinks));
    EXPECT_TRUE(mountLacks(AT_FDCWD, folder, Ability::HardLinks));
}

} // namespace
} // namespace tvl::fileid
