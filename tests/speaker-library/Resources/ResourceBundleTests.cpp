/*
 * Checks the library's resource bundle and a bundle built over a temporary folder. path(name,
 * extension, subfolder) gives an optional file path, which is empty when the name, extension or
 * folder does not match, or when the name is a folder. module() gives the library's bundle, and
 * the first test expects the same object from two calls. Each of the six anchor certificates must
 * parse as DER, be self-signed, use an elliptic-curve key and carry its file name as its common
 * name.
 */
#include "Resources/ResourceBundle.h"

#include "TestSupport.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <gtest/gtest.h>

TEST(ResourceBundleTests, LibraryBundleHoldsTheSixAnchorCertificates)
{
    const ResourceBundle& bundle = ResourceBundle::module();
    for (const char* name : {"NodraProd1", "NodraProd2", "NodraProd3", "NodraDev1", "NodraDev2", "NodraDev3"}) {
        SCOPED_TRACE(name);
        const auto path = bundle.path(QString::fromUtf8(name), QStringLiteral("der"), QStringLiteral("Nodra Certificates"));
        ASSERT_TRUE(path.has_value());
        QFile file(*path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QSslCertificate certificate(file.readAll(), QSsl::Der);
        ASSERT_FALSE(certificate.isNull());
        EXPECT_TRUE(certificate.isSelfSigned());
        EXPECT_EQ(certificate.subjectInfo(QSslCertificate::CommonName), QStringList{QString::fromUtf8(name)});
        EXPECT_EQ(certificate.publicKey().algorithm(), QSsl::Ec);
    }
    EXPECT_EQ(&bundle, &ResourceBundle::module());
}

TEST(ResourceBundleTests, MissingResourcesGiveNothing)
{
    const ResourceBundle& bundle = ResourceBundle::module();
    EXPECT_FALSE(bundle.path(QStringLiteral("NodraProd4"), QStringLiteral("der"), QStringLiteral("Nodra Certificates")));
    EXPECT_FALSE(bundle.path(QStringLiteral("NodraProd1"), QStringLiteral("pem"), QStringLiteral("Nodra Certificates")));
    // With no subfolder given, a file that exists only inside one is not found.
    EXPECT_FALSE(bundle.path(QStringLiteral("NodraProd1"), QStringLiteral("der")));
    // A subfolder is no resource file.
    EXPECT_FALSE(bundle.path(QStringLiteral("Nodra Certificates"), QString()));
}

TEST(ResourceBundleTests, BundleOverAFolderOfItsOwn)
{
    TestSupport::TempDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Nodra Certificates")));
    QFile file(dir.filePath(QStringLiteral("Nodra Certificates/NodraDev1.der")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One byte is enough content, because only the file's presence and its returned path are
    // checked.
    file.write("x");
    file.close();

    const ResourceBundle bundle(dir.path());
    EXPECT_EQ(bundle.path(QStringLiteral("NodraDev1"), QStringLiteral("der"), QStringLiteral("Nodra Certificates")),
              file.fileName());
    EXPECT_FALSE(bundle.path(QStringLiteral("NodraDev2"), QStringLiteral("der"), QStringLiteral("Nodra Certificates")));
}
