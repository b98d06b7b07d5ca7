/*
 * Checks the logging helpers: the timestamp text, the Serbian note about dropped lines, the log
 * that writes to a descriptor, and the log file's permissions. The first two are table tests,
 * where each _data slot fills rows that the slot of the same name fetches. The descriptor tests
 * need the event loop, because waiting lines are written only when it runs. The expected note
 * there comes from DroppedLinesNote, whose wording has its own table.
 */
#include "core/log/DroppedLinesNote.h"
#include "core/log/LogFile.h"
#include "core/log/LogTimestamp.h"
#include "core/log/StdoutLog.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

class tst_logs : public QObject
{
    Q_OBJECT

private slots:
    // By default SIGPIPE ends the process when a pipe without a reader is written to. Ignored, the
    // write fails with EPIPE instead, which readerGone relies on.
    void initTestCase() { std::signal(SIGPIPE, SIG_IGN); }
    void timestamp_data();
    void timestamp();
    void droppedLinesNote_data();
    void droppedLinesNote();
    void slowReaderLosesCountedLines_data();
    void slowReaderLosesCountedLines();
    void readerGone();
    void logFileOwnerOnly();
};

void tst_logs::timestamp_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("expected");
    QTest::newRow("UTC") << 0 << "2026-12-22T06:17:11+00:00";
    QTest::newRow("Belgrade, winter") << 3600 << "2026-12-22T06:17:11+01:00";
    QTest::newRow("west, half hour") << -(3 * 3600 + 1800) << "2026-12-22T06:17:11-03:30";
    QTest::newRow("Kathmandu") << 5 * 3600 + 45 * 60 << "2026-12-22T06:17:11+05:45";
}

void tst_logs::timestamp()
{
    QFETCH(int, offset);
    QFETCH(QString, expected);
    // The 999 milliseconds show that the fraction is cut, not rounded: 06:17:11.999 must still
    // print as 06:17:11.
    const QDateTime time(QDate(2026, 12, 22), QTime(6, 17, 11, 999), Qt::OffsetFromUTC, offset);
    QCOMPARE(LogTimestamp(time), expected);
    // Read back, it is the same moment to the second.
    QCOMPARE(QDateTime::fromString(expected, Qt::ISODate).toSecsSinceEpoch(), time.toSecsSinceEpoch());
}

void tst_logs::droppedLinesNote_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("expected");
    // The last digit picks the form, except in the teens: 21 goes with 1 and 104 with 3, but 11,
    // 12 and 114 go with 5. The last row does not fit in 32 bits.
    QTest::newRow("1") << qint64(1) << "(izostavljen 1 red dnevnika)";
    QTest::newRow("3") << qint64(3) << "(izostavljena 3 reda dnevnika)";
    QTest::newRow("5") << qint64(5) << "(izostavljeno 5 redova dnevnika)";
    QTest::newRow("11") << qint64(11) << "(izostavljeno 11 redova dnevnika)";
    QTest::newRow("12") << qint64(12) << "(izostavljeno 12 redova dnevnika)";
    QTest::newRow("21") << qint64(21) << "(izostavljen 21 red dnevnika)";
    QTest::newRow("104") << qint64(104) << "(izostavljena 104 reda dnevnika)";
    QTest::newRow("114") << qint64(114) << "(izostavljeno 114 redova dnevnika)";
    QTest::newRow("10000000000") << qint64(10000000000) << "(izostavljeno 10000000000 redova dnevnika)";
}

void tst_logs::droppedLinesNote()
{
    QFETCH(qint64, count);
    QFETCH(QString, expected);
    QCOMPARE(DroppedLinesNote(count), expected);
}

void tst_logs::slowReaderLosesCountedLines_data()
{
    QTest::addColumn<bool>("socket");
    QTest::newRow("pipe") << false;
    QTest::newRow("socket") << true;
}

void tst_logs::slowReaderLosesCountedLines()
{
    QFETCH(bool, socket);
    int fds[2];
    if (socket)
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    else
        QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
    const int reader = fds[0];
    StdoutLog log(fds[1]);

    // One pass of the loop logs twice what may wait: the rest must be
    // dropped, not waited for, and counted exactly.
    const int lineSize = 100;
    // A number padded to 99 digits plus the newline makes 100 bytes, so this is twice the lines
    // that fit in PendingCap.
    const int total = int(2 * StdoutLog::PendingCap / lineSize);
    for (int i = 0; i < total; ++i)
        log.Write(QStringLiteral("%1").arg(i, lineSize - 1, 10, QChar(u'0')));

    // Reading only now, while the loop runs.
    QByteArray out;
    // Without O_NONBLOCK an empty pipe would block here and stall the loop that feeds it. It
    // returns everything read so far, so a note split between two reads is still found.
    const auto read = [&] {
        ::fcntl(reader, F_SETFL, O_NONBLOCK);
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
            out.append(buffer, n);
        return out;
    };
    QTRY_VERIFY_WITH_TIMEOUT(read().contains(" dnevnika)\n"), 20000);
    log.Write(QStringLiteral("kraj"));
    QTRY_VERIFY_WITH_TIMEOUT(read().endsWith("kraj\n"), 10000);

    const QList<QByteArray> lines = out.split('\n');
    // Lines 0, 1, ... as many as fit, whole and in order; then the note.
    int kept = 0;
    // The note ends the count, being neither 99 bytes long nor the next number.
    while (kept < lines.size() && lines.at(kept).size() == lineSize - 1
           && lines.at(kept).toInt(nullptr) == kept)
        ++kept;
    QCOMPARE(kept, int(StdoutLog::PendingCap / lineSize));
    QCOMPARE(QString::fromUtf8(lines.at(kept)), DroppedLinesNote(total - kept));
    QCOMPARE(lines.at(kept + 1), QByteArray("kraj"));
    // The kept lines, the note, "kraj", and the empty piece split leaves after the last newline.
    QCOMPARE(lines.size(), kept + 3);
    ::close(reader);
}

void tst_logs::readerGone()
{
    int fds[2];
    QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    {
        StdoutLog log(fds[1]);
        // No reader: the lines go nowhere, without a signal or a wait.
        for (int i = 0; i < 1000; ++i)
            log.Write(QStringLiteral("red %1").arg(i));
        // Running the loop makes the log try its waiting lines against the closed pipe.
        QTest::qWait(0);
        QCoreApplication::processEvents();
    }
    ::close(fds[1]);
}

void tst_logs::logFileOwnerOnly()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("relay.log"));
    // Whatever the umask lets through, chat in the log is the owner's alone.
    const mode_t before = ::umask(0);
    // The umask belongs to the whole process, so it is put back before QVERIFY2, which returns on
    // failure.
    QString error;
    std::unique_ptr<LogFile> log = LogFile::Open(path, error);
    ::umask(before);
    QVERIFY2(log, qPrintable(error));
    log->Write(QStringLiteral("12: tajna"));
    log.reset();
    struct stat status{};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask strips the file type bits from st_mode, leaving just the permissions.
    QCOMPARE(status.st_mode & 0777, mode_t(0600));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("12: tajna"));
}

QTEST_GUILESS_MAIN(tst_logs)
#include "tst_logs.moc"
