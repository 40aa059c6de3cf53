#include "sources/IndexStore.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/Files.h"

namespace {

TEST(IndexNaming, AddressAndNameTurnIntoEachOther) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://repo.example.org/Packages", "repo.example.org_Packages"},
        {"http://repo.example.org/./Packages", "repo.example.org_._Packages"},
        {"http://apt.example.org/dists/stable/main/binary-iphoneos-arm/Packages",
         "apt.example.org_dists_stable_main_binary-iphoneos-arm_Packages"},
        {"http://repo.example.org/cydia/Packages", "repo.example.org_cydia_Packages"},
        // Quoted as the phone quotes, so the name reads back as the address.
        {"http://host/archive_zhaonan/./Packages", "host_archive%5fzhaonan_._Packages"},
        {"http://host/a%20b/~me/Packages", "host_a%2520b_%7eme_Packages"},
        {"http://host:8080/x=1/Packages", "host:8080_x%3d1_Packages"}};
    for (const auto& [address, name] : cases) {
        EXPECT_EQ(IndexStore::AddressToIndexName(QString::fromUtf8(address)),
                  QString::fromUtf8(name));
        EXPECT_EQ(IndexStore::IndexNameToAddress(QString::fromUtf8(name)),
                  QString::fromUtf8(address));
    }
}

TEST(IndexNaming, SchemeCredentialsAndEarlierNames) {
    const auto name = [](const char* address) {
        return IndexStore::AddressToIndexName(QString::fromUtf8(address)).toStdString();
    };
    // The scheme, in any letter case, and credentials never reach the name.
    EXPECT_EQ(name("https://repo.example.org/./Packages"), "repo.example.org_._Packages");
    EXPECT_EQ(name("HTTP://repo.example.org/Packages"), "repo.example.org_Packages");
    EXPECT_EQ(name("http://me:secret@repo.example.org/Packages"), "repo.example.org_Packages");
    EXPECT_EQ(IndexStore::IndexNameToAddress(QStringLiteral("repo.example.org_._Packages"), true),
              QStringLiteral("https://repo.example.org/./Packages"));

    // Names stored by earlier versions read as they always did; a "%xx" that
    // the quoting never makes (a blank) stays an escape of the address.
    const auto address = [](const char* n) {
        return IndexStore::IndexNameToAddress(QString::fromUtf8(n)).toStdString();
    };
    EXPECT_EQ(address("repo.example.org_my_repo_Packages"),
              "http://repo.example.org/my/repo/Packages");
    EXPECT_EQ(address("host_a%20b_%_%5_%zz_%5F_Packages"), "http://host/a%20b/%/%5/%zz/_/Packages");
}

TEST(IndexNaming, OneKeyPerRepository) {
    const auto key = [](const char* a) {
        return IndexStore::SourceKey(QString::fromUtf8(a)).toStdString();
    };
    for (const char* same : {"http://host/repo/./Packages", "https://HOST/repo//Packages",
                             "http://host/repo/Packages", "host/repo/", "http://host/./repo/"})
        EXPECT_EQ(key(same), "host/repo") << same;
    EXPECT_EQ(key("http://h/archive_x/Packages"),
              IndexStore::SourceKey(
                  IndexStore::IndexNameToAddress(QStringLiteral("h_archive%5fx_._Packages")))
                  .toStdString());
    EXPECT_NE(key("http://h/archive_x/Packages"), key("http://h/archive/x/Packages"));
    EXPECT_EQ(key("http://h/dists/stable/main/binary-iphoneos-arm/Packages"),
              "h/dists/stable/main/binary-iphoneos-arm");
}

TEST(IndexNaming, StoringUnderANewNameRetiresTheOldNamesOfTheRepository) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString proc = dir.filePath("proc/"), lists = dir.filePath("lists/");
    ASSERT_TRUE(QDir().mkpath(proc) && QDir().mkpath(lists));
    // Earlier versions' names of host/repo, another repository, and the new name.
    for (const char* n : {"host_repo__Packages", "host_repo_Packages", "host_repo2_Packages",
                          "host_repo_._Packages"})
        TestFiles::WriteBytes(proc + n, n);
    TestFiles::WriteBytes(lists + "host_repo__Packages", "reference");
    TestFiles::WriteBytes(lists + "host_repo_Packages", "older reference");
    TestFiles::WriteBytes(lists + "host_other_Packages", "kept");

    IndexStore::RetireAliases(proc, lists, QStringLiteral("host_repo_._Packages"));
    QStringList stored = QDir(proc).entryList(QDir::Files),
                references = QDir(lists).entryList(QDir::Files);
    stored.sort();
    references.sort();
    EXPECT_EQ(stored, (QStringList{"host_repo2_Packages", "host_repo_._Packages"}));
    EXPECT_EQ(references, (QStringList{"host_other_Packages", "host_repo_._Packages"}));
    // One of the old reference copies took the new name; none was invented.
    const QByteArray moved = TestFiles::ReadBytes(lists + "host_repo_._Packages");
    EXPECT_TRUE(moved == "reference" || moved == "older reference") << moved.toStdString();
}

} // namespace
