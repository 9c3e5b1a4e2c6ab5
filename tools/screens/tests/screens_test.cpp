// The picture program run once into a folder of its own: it succeeds, and every file it names
// is there, listed in the index and, for a picture, more than one colour.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace screens_test {

bool OneColour(const QImage& image) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first) return false;
    return true;
}

// Runs the program offscreen into `out` until it ends; `hosts` are the host runs it links.
void RunScreens(QProcess& program, const QTemporaryDir& out, const QStringList& hosts = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TARN_UI_SCREENS), QStringList{out.path()} + hosts);
    ASSERT_TRUE(program.waitForFinished(120000)) << "the program did not end";
}

TEST(ScreensTest, WritesEveryPictureAndTheIndex) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    QProcess program;
    RunScreens(program, out, {"dspcards", "tessel"});
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

    const QStringList written =
        QString::fromLocal8Bit(program.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QFile indexFile(QDir(out.path()).filePath("index.html"));
    ASSERT_TRUE(indexFile.open(QIODevice::ReadOnly));
    const QString index = QString::fromUtf8(indexFile.readAll());
    int pictures = 0;
    for (const QString& file : written) {
        SCOPED_TRACE(file.toStdString());
        ASSERT_TRUE(QFile::exists(file));
        if (!file.endsWith(".png")) continue;
        ++pictures;
        const QImage image(file);
        ASSERT_FALSE(image.isNull());
        EXPECT_FALSE(OneColour(image));
        EXPECT_TRUE(index.contains(QDir(out.path()).relativeFilePath(file)));
    }
    EXPECT_TRUE(written.contains(QDir(out.path()).filePath("index.html")));
    EXPECT_TRUE(QFile::exists(QDir(out.path()).filePath("kit/mini-meters.png")));
    EXPECT_TRUE(QFile::exists(QDir(out.path()).filePath("pages/page-formats-and-sync.png")));
    EXPECT_GT(pictures, 20);
    EXPECT_TRUE(index.contains("<a href=\"dspcards/index.html\">"));
    EXPECT_TRUE(index.contains("<a href=\"tessel/index.html\">"));
}

// A host run's name becomes a folder and a link: one that would leave the output folder or
// break the page is refused before anything is drawn.
TEST(ScreensTest, RefusesAHostNameThatIsNoPlatformsName) {
    for (const char* name : {"../native", "a\"b", "", "Native"}) {
        SCOPED_TRACE(name);
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        QProcess program;
        RunScreens(program, out, {"native", QString::fromUtf8(name)});
        EXPECT_EQ(program.exitCode(), 2);
        EXPECT_FALSE(QFile::exists(QDir(out.path()).filePath("index.html")));
    }
}

// Every page of the two-board set (MADI extended, AES/EBU II) and the DUAL, timecode and Tessel
// pages are among the pictures, each of more than one colour.
TEST(ScreensTest, DrawsEveryRoutingPageOfTheTwoBoardSet) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    QProcess program;
    RunScreens(program, out);
    ASSERT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    const char* names[] = {
        "page-routing-pcm",         "page-routing-pcm-2fs",
        "page-routing-pcm-4fs",     "page-routing-pcm-8fs",
        "page-routing-dsd",         "page-routing-dxd",
        "page-routing-pcm-internal-buses", "page-routing-pcm-read-only",
        "page-routing-set-madi-extended",  "page-routing-set-aesebu-ii",
        "page-routing-set-master-board",
        "page-dual",                "page-timecode",
        "page-tessel",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const QImage image(QDir(out.path()).filePath(QStringLiteral("pages/%1.png").arg(name)));
        ASSERT_FALSE(image.isNull());
        EXPECT_FALSE(OneColour(image));
    }
}

}  // namespace screens_test
