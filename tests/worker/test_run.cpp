#include "platform/LookUpHost.h"
#include "support/Notices.h"
#include "worker/CKELDownloadThread.h"
#include "worker/Messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace {

const fs::path kApp = "Digital Product Updates/KEL/KEL Software DVD/ZIP";
const fs::path kUpd = "Digital Product Updates/KEL/KEL Update DVD/ZIP_Files";

// The publisher's tree: three application candidates that could win by a
// wrong rule, and update archives whose numbers come from two fields.
void PublisherTree(const fs::path& root)
{
    WriteZip(root / kApp / "KEL_V9.zip", "    z.writestr('old.txt', 'nine')\n");
    WriteZip(root / kApp / "KEL_V12.zip", "    z.writestr('KEL_V12/KEL_V12/Setup.exe', '#!/bin/sh\\n')\n"
                                          "    z.writestr('KEL_V12/readme.txt', 'twelve')\n");
    WriteZip(root / kApp / "kel_v12b.zip", "    z.writestr('later.txt', 'tie')\n");
    WriteFile(root / kApp / "KEL_V40000.zip", "negative in 16 bits");
    WriteFile(root / kApp / "README.txt", "not an archive");
    WriteZip(root / kUpd / "KELUPD14_23.zip", "    z.writestr('p1423.txt', 'u')\n");
    WriteZip(root / kUpd / "KELUPD01_24.zip", "    z.writestr('patch.txt', 'newest')\n");
    WriteFile(root / kUpd / "KELUP", "short name, number 0");
    WriteZip(root / kUpd / "KELUPD9", "    z.writestr('nine.txt', 'short name, number 9')\n");
}

struct RunTest : ::testing::Test {
    TempHome home;
    TempDir root;
    std::shared_ptr<CNotifyChannel> channel = std::make_shared<CNotifyChannel>();
    RecordingReceiver receiver{channel.get()};
    std::atomic<int> lookUps{0};

    void SetUp() override { channel->Attach(&receiver); }
    void TearDown() override { channel->Detach(); }

    // Runs the worker on its own thread, as the front ends do.
    std::vector<Notice> RunWorker(const std::string& host, long port, FtpTimeouts t = {5s, 5s})
    {
        EXPECT_TRUE(RunWorkerToEnd(host, port, home, channel, [&](CKELDownloadThread& worker) {
            worker.m_timeouts = t;
            worker.m_checkInternet = [this](const std::string& h, auto limit, const std::function<bool()>& stop) {
                ++lookUps;
                return CKELDownloadThread::CheckInternet(h, limit, stop);
            };
        }));
        return WithStatusWhereItMatters(receiver.Take());
    }
    fs::path Folder() const { return home.DownloadFolder(); }
};

std::int32_t SizeOf(const fs::path& p)
{
    return static_cast<std::int32_t>(fs::file_size(p));
}

}   // namespace

TEST_F(RunTest, FullRunChoosesTheNewestArchivesAndPostsTheWholeSequence)
{
    PublisherTree(root.path());
    const std::int32_t a = SizeOf(root.path() / kApp / "KEL_V12.zip");
    const std::int32_t u = SizeOf(root.path() / kUpd / "KELUPD01_24.zip");
    FtpTestServer server(root.path(), {"--listing", "dos"});
    const auto notices = RunWorker("127.0.0.1", server.port());
    EXPECT_EQ(notices, (std::vector<Notice>{
                           K(kStatusChanged, "Checking Internet"),
                           K(kStatusChanged, "Found Application File"),
                           K(kApplicationChosen),
                           P(0, a),
                           P(a, a),
                           K(kStatusChanged, "KEL_V12 - 100% Complete"),
                           P(a, a),
                           // Unpacking counts bytes: Setup.exe (10) and readme.txt (6).
                           P(0, 16),
                           P(0, 16),
                           K(kStatusChanged, "KEL_V12.zip - 1 of 2"),
                           P(10, 16),
                           K(kStatusChanged, "KEL_V12.zip - 2 of 2"),
                           P(16, 16),
                           K(kStatusChanged, "Found Update File"),
                           K(kUpdateChosen),
                           P(0, u),
                           P(u, u),
                           K(kStatusChanged, "KELUPD01_24 - 100% Complete"),
                           P(u, u),
                           P(0, 6),
                           P(0, 6),
                           K(kStatusChanged, "KELUPD01_24.zip - 1 of 1"),
                           P(6, 6),
                           End(RunResult::Complete),
                       }));
    EXPECT_EQ(channel->appName.Get(), "KEL_V12");
    EXPECT_EQ(channel->updateName.Get(), "KELUPD01_24");
    EXPECT_TRUE(fs::exists(Folder() / "KEL_V12/KEL_V12/Setup.exe"));
    EXPECT_EQ(ReadFile(Folder() / "KEL_V12_UPDATE/patch.txt"), "newest");
    EXPECT_FALSE(fs::exists(Folder() / "KEL_V12.zip"));
    EXPECT_FALSE(fs::exists(Folder() / "KELUPD01_24.zip"));
    EXPECT_FALSE(fs::exists(Folder() / "old.txt"));
    EXPECT_FALSE(fs::exists(Folder() / "later.txt"));
}

TEST_F(RunTest, NoQualifyingApplicationFailsTheRunAndNeverVisitsTheUpdateFolders)
{
    WriteFile(root.path() / kApp / "KEL_V0.zip", "zero");
    WriteFile(root.path() / kApp / "KEL_V-3.zip", "negative");
    WriteFile(root.path() / kApp / "KEL_V65535.zip", "-1 in 16 bits");
    WriteFile(root.path() / kApp / "other.zip", "no prefix");
    WriteZip(root.path() / kUpd / "KELUPD01_01.zip", "    z.writestr('x', 'x')\n");
    FtpTestServer server(root.path());
    const auto notices = RunWorker("127.0.0.1", server.port());
    EXPECT_EQ(notices, (std::vector<Notice>{K(kStatusChanged, "Checking Internet"),
                                            K(kStatusChanged, "No Application File Found"), End(RunResult::Failed)}));
    const auto commands = server.Commands();
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](auto& c) { return c.ends_with("/ZIP"); }));
    for (const auto& c : commands)
        EXPECT_EQ(c.find("KEL Update DVD"), std::string::npos) << c;
    EXPECT_FALSE(fs::exists(Folder() / "KEL_V12_UPDATE"));
}

TEST_F(RunTest, AMissingApplicationFolderFailsTheRunAMissingUpdateFolderDoesNot)
{
    // Missing, or named in another case ("KEL SOFTWARE DVD") on a server that tells cases apart.
    fs::create_directories(root.path() / "Digital Product Updates/KEL/KEL SOFTWARE DVD/ZIP");
    WriteZip(root.path() / "Digital Product Updates/KEL/KEL SOFTWARE DVD/ZIP/KEL_V3.zip", "    z.writestr('a', 'a')\n");
    {
        FtpTestServer server(root.path());
        const auto notices = RunWorker("127.0.0.1", server.port());
        ASSERT_GE(notices.size(), 2u);
        EXPECT_EQ(notices[notices.size() - 2], K(kStatusChanged, "No Application File Found"));
        EXPECT_EQ(notices.back(), End(RunResult::Failed));
    }
#ifdef _WIN32
    GTEST_SKIP() << "Windows' file names ignore case: the application would go into the other folder";
#endif
    // Application present, update folder missing: the application is still delivered.
    WriteZip(root.path() / kApp / "KEL_V3.zip", "    z.writestr('KEL_V3/a.txt', 'a')\n");
    FtpTestServer server(root.path());
    EXPECT_EQ(RunWorker("127.0.0.1", server.port()).back(), End(RunResult::Complete));
    EXPECT_EQ(ReadFile(Folder() / "KEL_V3/a.txt"), "a");
}

TEST_F(RunTest, RefusedLoginAndUnresolvableHostEndWithInternetFailed)
{
    FtpTestServer server(root.path(), {"--refuse-login"});
    const std::vector<Notice> failed{K(kStatusChanged, "Checking Internet"), End(RunResult::InternetFailed)};
    EXPECT_EQ(RunWorker("127.0.0.1", server.port()), failed);
    EXPECT_EQ(channel->failureReason.Get(), "the server refused the login");
    // A reserved name that never resolves ends without any connection attempt.
    EXPECT_EQ(RunWorker("vorn-test.invalid", server.port(), {2s, 2s}), failed);
    EXPECT_EQ(channel->failureReason.Get(), "the server's name does not resolve");
    EXPECT_EQ(CKELDownloadThread::CheckInternet("vorn-test.invalid"), "");
    EXPECT_EQ(CKELDownloadThread::CheckInternet("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(CKELDownloadThread::CheckInternet("::1"), "::1");
    // A lookup told to stop gives nothing.
    EXPECT_TRUE(LookUpHost("127.0.0.1", 2s, [] { return true; }).empty());
    EXPECT_EQ(CKELDownloadThread::CheckInternet("127.0.0.1", 2s, [] { return true; }), "");
}

TEST_F(RunTest, NoPublisherHostEndsTheRunBeforeAnyLookUpOrConnection)
{
    // The placeholder is never handed out: without VORN_FTP_HOST a build
    // that kept it has no host at all.
    setenv("VORN_FTP_HOST", "127.0.0.1", 1);
    EXPECT_EQ(GetFtpSettings().host, "127.0.0.1");
    unsetenv("VORN_FTP_HOST");
    EXPECT_NE(GetFtpSettings().host, "ftp.vorn.example");

    FtpTestServer server(root.path());
    EXPECT_EQ(RunWorker("", server.port()),
              (std::vector<Notice>{K(kStatusChanged, "Checking Internet"), End(RunResult::InternetFailed)}));
    EXPECT_EQ(lookUps, 0);
    EXPECT_EQ(channel->failureReason.Get(), kNoPublisherHost);
    EXPECT_TRUE(server.Commands().empty());
    // A named host is looked up as before.
    RunWorker("vorn-test.invalid", server.port(), {2s, 2s});
    EXPECT_EQ(lookUps, 1);
}

TEST_F(RunTest, DroppedApplicationDownloadFailsTheNextRunResumesAndAFailedResumedArchiveGoes)
{
    PublisherTree(root.path());
    WriteFile(root.path() / kApp / "KEL_V13.zip", PatternBytes(400000));   // not even a zip
    std::uintmax_t kept = 0;
    {
        FtpTestServer server(root.path(), {"--drop-after", "150000"});
        EXPECT_EQ(RunWorker("127.0.0.1", server.port()).back(), End(RunResult::InternetFailed));
        kept = fs::file_size(Folder() / "KEL_V13.zip.part");
        EXPECT_GT(kept, 0u);
        EXPECT_LT(kept, 400000u);
    }
    FtpTestServer server(root.path());
    const auto notices = RunWorker("127.0.0.1", server.port());
    // Resumed where the part ended, and said so; but it is no archive: a
    // failure, not "Download Complete", and nothing of it is left.
    const auto commands = server.Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "REST " + std::to_string(kept)), commands.end());
    EXPECT_NE(std::find_if(notices.begin(), notices.end(),
                           [](const Notice& n) { return n.status.starts_with("KEL_V13.zip - resuming at "); }),
              notices.end());
    EXPECT_EQ(notices.back(), End(RunResult::Failed));
    for (const char* name : {"KEL_V13.zip", "KEL_V13.zip.part", "KEL_V13.zip.part-state"})
        EXPECT_FALSE(fs::exists(Folder() / name)) << name;
}

TEST_F(RunTest, AnArchiveStoppedDuringUnpackingIsUnpackedByTheNextRunWithoutADownload)
{
    WriteZip(root.path() / kApp / "KEL_V12.zip",
             "    z.writestr('KEL_V12/a.txt', 'a')\n    z.writestr('KEL_V12/b.txt', 'b')\n");
    FtpTestServer server(root.path());
    struct StopAtUnpacking : INotifyReceiver {
        CNotifyChannel& channel;
        CKELDownloadThread* worker = nullptr;
        explicit StopAtUnpacking(CNotifyChannel& c) : channel(c) {}
        void PostMessage(unsigned message, std::uint64_t wParam, std::int64_t) override
        {
            if (message == UM_FILENAME_UPDATE && wParam == kStatusChanged &&
                channel.statusText.Get() == "KEL_V12.zip - 1 of 2")
                worker->RequestStop();
        }
    } stopper(*channel);
    channel->Attach(&stopper);
    ASSERT_TRUE(RunWorkerToEnd("127.0.0.1", server.port(), home, channel,
                               [&](CKELDownloadThread& worker) { stopper.worker = &worker; }));
    channel->Attach(&receiver);
    EXPECT_TRUE(fs::exists(Folder() / "KEL_V12.zip"));
    EXPECT_FALSE(fs::exists(Folder() / "KEL_V12/b.txt"));

    RunWorker("127.0.0.1", server.port());
    EXPECT_EQ(ReadFile(Folder() / "KEL_V12/b.txt"), "b");
    EXPECT_FALSE(fs::exists(Folder() / "KEL_V12.zip"));
    const auto commands = server.Commands();
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](auto& c) { return c.rfind("RETR", 0) == 0; }), 1);
}

TEST_F(RunTest, AnEntryThatCannotBeWrittenFailsTheRun)
{
    WriteZip(root.path() / kApp / "KEL_V5.zip",
             "    z.writestr('KEL_V5/ok.txt', 'ok')\n    z.writestr('../escape.txt', 'x')\n");
    FtpTestServer server(root.path());
    EXPECT_EQ(RunWorker("127.0.0.1", server.port()).back(), End(RunResult::Failed));
    EXPECT_EQ(ReadFile(Folder() / "KEL_V5/ok.txt"), "ok");
    EXPECT_FALSE(fs::exists(home.path() / "escape.txt"));
}

TEST_F(RunTest, ADownloadFolderThatCannotBeMadeFailsTheRunNamingIt)
{
    WriteZip(root.path() / kApp / "KEL_V5.zip", "    z.writestr('KEL_V5/ok.txt', 'ok')\n");
    WriteFile(Folder(), "a file where the Download folder goes");
    FtpTestServer server(root.path());
    EXPECT_EQ(RunWorker("127.0.0.1", server.port()).back(), End(RunResult::Failed));
    EXPECT_EQ(channel->failureReason.Get(), "the Download folder " + home.Folder() + " cannot be made");
}

TEST_F(RunTest, OneLoginServesTheWholeRunWhateverTheServerStyle)
{
    PublisherTree(root.path());
    for (const char* style : {"vsftpd", "proftpd", "pure-ftpd"}) {
        SCOPED_TRACE(style);
        fs::remove_all(Folder());
        FtpTestServer server(root.path(), {"--style", style});
        EXPECT_EQ(RunWorker("127.0.0.1", server.port()).back(), End(RunResult::Complete));
        const auto commands = server.Commands();
        EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                                [](const std::string& c) { return c.rfind("USER", 0) == 0; }),
                  1);
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "ABOR"), 0);
        EXPECT_EQ(ReadFile(Folder() / "KEL_V12_UPDATE/patch.txt"), "newest");
    }
}

TEST_F(RunTest, ASecondRunningCopyLeavesTheArchiveInProgressAlone)
{
    WriteZip(root.path() / kApp / "KEL_V12.zip",
             "    z.writestr(zipfile.ZipInfo('KEL_V12/data.bin'), bytes(range(256)) * 3000)\n");
    FtpTestServer server(root.path(), {"--chunk", "8192", "--pause", "0.01"});

    // The first copy, on its own channel, is slowly downloading...
    auto firstChannel = std::make_shared<CNotifyChannel>();
    RecordingReceiver first{firstChannel.get()};
    firstChannel->Attach(&first);
    auto* worker = new CKELDownloadThread;
    worker->m_settings.host = "127.0.0.1";
    worker->m_settings.port = server.port();
    worker->m_downloadFolder = home.Folder();
    CWorkerHandle handle = CWorkerHandle::BeginSuspended(worker);
    worker->Wire(firstChannel);
    handle.Resume();
    for (int i = 0;
         i < 200 && !(fs::exists(Folder() / "KEL_V12.zip.part") && fs::file_size(Folder() / "KEL_V12.zip.part") > 0);
         ++i)
        std::this_thread::sleep_for(50ms);

    // ...when the second one starts: it fails and touches nothing of the first's.
    const auto second = RunWorker("127.0.0.1", server.port());
    EXPECT_EQ(second.back(), End(RunResult::Failed));
    EXPECT_EQ(std::count(second.begin(), second.end(), P(0, 1)), 0);   // no unpacking

    ASSERT_TRUE(handle.WaitFinished(60s));
    firstChannel->Detach();
    EXPECT_EQ(WithStatusWhereItMatters(first.Take()).back(), End(RunResult::Complete));
    EXPECT_EQ(fs::file_size(Folder() / "KEL_V12/data.bin"), 768000u);
    EXPECT_FALSE(fs::exists(Folder() / "KEL_V12.zip"));
}

TEST_F(RunTest, AnExceptionEscapingRunStillEndsTheRun)
{
    struct Throwing : CKELDownloadThread {
        int Run() override { throw std::runtime_error("unexpected"); }
    };
    auto* worker = new Throwing;
    CWorkerHandle handle = CWorkerHandle::BeginSuspended(worker);
    worker->Wire(channel);
    handle.Resume();
    ASSERT_TRUE(handle.WaitFinished(10s));
    EXPECT_EQ(WithStatusWhereItMatters(receiver.Take()), (std::vector<Notice>{End(RunResult::InternetFailed)}));
    EXPECT_EQ(channel->failureReason.Get(), "an unexpected error ended the run");
}

TEST_F(RunTest, AnHttpProxyFromTheEnvironmentCarriesTheSessionThroughATunnel)
{
    PublisherTree(root.path());
    FtpTestServer server(root.path());
    ProxyTestServer proxy;
    // Set before the worker starts and taken back after it ended.
    setenv("ftp_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    const auto notices = RunWorker("127.0.0.1", server.port());
    unsetenv("ftp_proxy");
    EXPECT_EQ(notices.back(), End(RunResult::Complete));
    EXPECT_EQ(ReadFile(Folder() / "KEL_V12_UPDATE/patch.txt"), "newest");
    const auto tunnels = proxy.Commands();
    ASSERT_GE(tunnels.size(), 2u);   // the control connection and the data connections
    EXPECT_EQ(tunnels.front(), "CONNECT 127.0.0.1:" + std::to_string(server.port()));

    // A proxy that tunnels only to other ports ends the run, named.
    ProxyTestServer refusing({"--refuse"});
    setenv("all_proxy", ("http://user:secret@127.0.0.1:" + std::to_string(refusing.port())).c_str(), 1);
    const auto refused = RunWorker("127.0.0.1", server.port());
    unsetenv("all_proxy");
    EXPECT_EQ(refused.back(), End(RunResult::InternetFailed));
    EXPECT_EQ(channel->failureReason.Get(), "the proxy 127.0.0.1:" + std::to_string(refusing.port()) +
                                                " refused the tunnel to the server (HTTP 403)");
    EXPECT_EQ(refusing.Commands().size(), 1u);
}

TEST_F(RunTest, FoldersLinksAndControlCharactersInListedNames)
{
    fs::create_directories(root.path() / kApp / "KEL_V99");   // a folder is no archive
    WriteZip(root.path() / kApp / "KEL_V12.zip", "    z.writestr('KEL_V12/a.txt', 'a')\n");
    // Nor is a link (made on the server's side: libstdc++ makes none on Windows).
    ASSERT_EQ(RunCommand("ln -s KEL_V12.zip '" + (root.path() / kApp / "KEL_V98.zip").string() + "'"), 0);
    // Named on the server's side, where a name may hold any byte but "/" (on Windows none below 0x20).
    // A C1 control (CSI) in UTF-8 is a legal name, shown with "?".
    RunPython("import sys, zipfile\n"
              "open(sys.argv[1] + '/KEL_V97\\x1b]0;owned\\x07\\x1b[2J.zip', 'w').write('no local name')\n"
              "with zipfile.ZipFile(sys.argv[1] + '/KEL_V50\\u009b2J.zip', 'w') as z:\n"
              "    z.writestr('KEL_V50/b.txt', 'b')\n",
              root.path() / kApp);
    FtpTestServer server(root.path());
    const auto notices = RunWorker("127.0.0.1", server.port());
    EXPECT_EQ(notices.back(), End(RunResult::Complete));
    EXPECT_EQ(channel->appName.Get(), "KEL_V50?2J");
    for (const auto& n : notices)
        for (const char c : n.status)
            EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << n.status;
    EXPECT_EQ(ReadFile(Folder() / "KEL_V50/b.txt"), "b");
    for (const auto& e : fs::directory_iterator(Folder()))
        EXPECT_EQ(e.path().filename().string().find('\x1b'), std::string::npos);
}

TEST_F(RunTest, AListingThatCannotBeReadIsNoApplication)
{
    fs::create_directories(root.path() / kApp);
    TempDir state;
    WriteFile(state.path() / "line", std::string(10 << 20, 'x'));   // 10 MB, no newline
    FtpTestServer server(root.path(), {"--raw-listing", (state.path() / "line").string()});
    const auto notices = RunWorker("127.0.0.1", server.port());
    ASSERT_GE(notices.size(), 2u);
    EXPECT_EQ(notices[notices.size() - 2], K(kStatusChanged, "No Application File Found"));
    EXPECT_EQ(notices.back(), End(RunResult::Failed));
}

TEST_F(RunTest, AWholeJobOverIPv6TakesOneCommandPerStep)
{
    RunPython("import runpy, sys\nsys.argv = ['demo-tree', sys.argv[1]]\n"
              "runpy.run_path('" VORN_SOURCE_DIR "/scripts/demo-tree.py', run_name='__main__')\n",
              root.path());
    const bool ipv6 = LoopbackHasIPv6();
    const std::string address = ipv6 ? "::1" : "127.0.0.1";
    FtpTestServer server(root.path(), {"--bind", address});
    EXPECT_EQ(RunWorker(address, server.port()).back(), End(RunResult::Complete));
    EXPECT_TRUE(fs::exists(Folder() / "KEL_V12/KEL_V12/Setup.exe"));
    // After the login: PWD; per folder CWD, EPSV, TYPE, LIST, EPSV, TYPE, MDTM, RETR; QUIT.
    auto commands = server.Commands();
    const auto pass = std::find_if(commands.begin(), commands.end(), [](auto& c) { return c.rfind("PASS", 0) == 0; });
    ASSERT_NE(pass, commands.end());
    commands.erase(commands.begin(), pass + 1);
    EXPECT_LE(commands.size(), 18u) << ::testing::PrintToString(commands);
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](auto& c) { return c.rfind("CWD", 0) == 0; }), 2);
    if (!ipv6)
        GTEST_SKIP() << "no IPv6 on the loopback here (::1 cannot be bound): the job and its command count "
                        "were checked over 127.0.0.1 instead";
}

TEST_F(RunTest, TlsRunIsEncryptedAndAnUntrustedServerGetsNothingWritten)
{
    PublisherTree(root.path());
    TempDir certs, otherCerts;
    const std::string host = "127.0.0.1";
    MakeCertificate(certs.path(), "IP:127.0.0.1");
    MakeCertificate(otherCerts.path(), "DNS:other.example");
    auto run = [&](const TempDir& serverCerts, FtpTls tls) {
        FtpTestServer server(root.path(), {"--tls-cert", (serverCerts.path() / "server.pem").string(), "--tls-required",
                                           "--require-reuse"});
        EXPECT_TRUE(RunWorkerToEnd(host, server.port(), home, channel,
                                   [&](CKELDownloadThread& worker) { worker.m_settings.tls = tls; }));
        return std::make_pair(WithStatusWhereItMatters(receiver.Take()).back(), server.Commands());
    };
    const std::string ca = ReadFile(certs.path() / "ca.pem");
    // Trusted, but issued for another name than the one connected to.
    const auto [wrongName, _] = run(otherCerts, {FtpTls::Mode::Try, ReadFile(otherCerts.path() / "ca.pem")});
    EXPECT_EQ(wrongName, End(RunResult::InternetFailed));
    EXPECT_EQ(channel->failureReason.Get(), "the server's certificate is for another name");
    EXPECT_FALSE(fs::exists(Folder()));

    const auto [done, commands] = run(certs, {FtpTls::Mode::Require, ca});
    EXPECT_EQ(done, End(RunResult::Complete));
    EXPECT_EQ(channel->failureReason.Get(), "");
    EXPECT_EQ(ReadFile(Folder() / "KEL_V12_UPDATE/patch.txt"), "newest");
    EXPECT_EQ(commands.at(0), "AUTH TLS");
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "PROT P"), 1);
}

// A large archive's first extra connection is the one logged in while the
// transfer was set up: two logins in all, not three.
TEST_F(RunTest, TheFirstExtraConnectionIsTheOneLoggedInAhead)
{
    WriteZip(root.path() / kApp / "KEL_V12.zip",
             "    z.writestr(zipfile.ZipInfo('KEL_V12/big.dat'), __import__('os').urandom(6 << 20))\n");
    FtpTestServer server(root.path(), {"--chunk", "8192", "--pause", "0.0005"});
    ASSERT_TRUE(RunWorkerToEnd("127.0.0.1", server.port(), home, channel, [](CKELDownloadThread& worker) {
        worker.m_connections = 2;
        worker.m_segmentMinimum = 1 << 20;
    }));
    EXPECT_EQ(receiver.Take().back(), End(RunResult::Complete));
    EXPECT_EQ(fs::file_size(Folder() / "KEL_V12/big.dat"), 6u << 20);
    const auto commands = server.Commands();
    EXPECT_EQ(
        std::count_if(commands.begin(), commands.end(), [](const std::string& c) { return c.rfind("USER", 0) == 0; }),
        2);
}
