#include "engine/control_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/poll_event_loop.h"

namespace horalux {
namespace {

// Answers every command with its verb number, so the test sees which
// command arrived.
class CEchoTarget final : public IControlTarget {
  public:
    ControlReply Run(const ControlCommand& command) override {
        ++runs;
        return ControlReply{{"verb " + std::to_string(static_cast<int>(command.verb))}, ""};
    }
    // Streams the size and a sum of the bytes that followed the line, then
    // finishes from a later turn of the loop (as an upload does).
    void RunStreamed(const ControlCommand& command,
                     std::shared_ptr<CControlStream> stream) override {
        ++runs;
        unsigned sum = 0;
        for (const char c : command.payload) {
            sum = (sum * 31U + static_cast<unsigned char>(c)) & 0xFFFFFFU;
        }
        stream->Line(command.text + " " + std::to_string(command.payload.size()) + " bytes, sum " +
                     std::to_string(sum));
        streams.push_back(stream);
    }
    void FinishStreams() {
        for (const auto& stream : streams) {
            stream->Line("done");
            stream->Finish("");
        }
        streams.clear();
    }
    int runs = 0;
    std::vector<std::shared_ptr<CControlStream>> streams;
};

class ControlServerTest : public ::testing::Test {
  protected:
    static int Ends(const std::string& reply) {
        int ends = 0;
        std::size_t start = 0;
        for (std::size_t end = 0; (end = reply.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string line = reply.substr(start, end - start);
            ends += (line == "OK" || line.starts_with("ERR ")) ? 1 : 0;
        }
        return ends;
    }
    void SetUp() override {
        char pattern[] = "/tmp/horalux-ctl-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        path = directory + "/sub/control";
    }
    void TearDown() override {
        server.Close();
        rmdir((directory + "/sub").c_str());
        rmdir(directory.c_str());
    }
    // Sends text on a new connection and runs the loop until `replies`
    // last lines ("OK" or "ERR ...") came, or the peer's close.
    std::string Exchange(const std::string& text, int replies = 1) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return "connect failed";
        }
        (void)send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        std::string reply;
        bool closed = false;
        loop.RunUntil(
            [&] {
                char buffer[512];
                const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    reply.append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0) {
                    closed = true;
                }
                return closed || Ends(reply) >= replies;
            },
            std::chrono::seconds(5));
        close(fd);
        return reply;
    }

    std::string directory;
    std::string path;
    CPollEventLoop loop;
    CEchoTarget target;
    CControlServer server{loop, target};
};

TEST_F(ControlServerTest, SocketAndDirectoryAreOwnerAndGroupOnly) {
    ASSERT_EQ(server.Open(path, true), "");
    struct stat s {};
    ASSERT_EQ(stat(path.c_str(), &s), 0);
    EXPECT_TRUE(S_ISSOCK(s.st_mode));
    EXPECT_EQ(s.st_mode & 0777, 0660u);
    ASSERT_EQ(stat((directory + "/sub").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0750u);
    // A second server on the same path is refused while the first answers.
    CEchoTarget other;
    CControlServer second(loop, other);
    EXPECT_NE(second.Open(path, true).find("another daemon"), std::string::npos);
    server.Close();
    EXPECT_NE(stat(path.c_str(), &s), 0) << "the socket file stays after Close";
}

TEST_F(ControlServerTest, RepliesEndWithOkOrErr) {
    ASSERT_EQ(server.Open(path, true), "");
    const struct {
        const char* send;
        const char* reply;
        int replies;
    } cases[] = {
        {"status\n", "verb 0\nOK\n", 1},
        {"status --json\n", "verb 1\nOK\n", 1},
        {"reference set 1 2 3\n", "verb 4\nOK\n", 1},
        {"reference set 91 2 3\n", "ERR latitude must be a number of degrees from -90 to 90\n", 1},
        {"frobnicate\n", "ERR unknown command \"frobnicate\"\n", 1},
        {"status\nreinit\n", "verb 0\nOK\nverb 5\nOK\n", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Exchange(c.send, c.replies), c.reply) << c.send;
    }
}

// The image follows its command line byte for byte (line ends and command
// words in it included) and is not read as commands; the reply streams and
// the next command of the connection runs after its end.
TEST_F(ControlServerTest, FirmwareBytesFollowTheLineAndTheReplyStreams) {
    ASSERT_EQ(server.Open(path, true), "");
    std::string image;
    for (int i = 0; image.size() < 40000; ++i) {
        image += ":10010000" + std::to_string(i) + "\r\nstatus\n";
    }
    unsigned sum = 0;
    for (const char c : image) {
        sum = (sum * 31U + static_cast<unsigned char>(c)) & 0xFFFFFFU;
    }
    (void)loop.AddTimer(std::chrono::milliseconds(50), [this] { target.FinishStreams(); });
    const std::string text =
        "firmware " + std::to_string(image.size()) + " my image.hex\n" + image + "status\n";
    EXPECT_EQ(Exchange(text, 2), "my image.hex " + std::to_string(image.size()) + " bytes, sum " +
                                     std::to_string(sum) + "\ndone\nOK\nverb 0\nOK\n");
    EXPECT_EQ(target.runs, 2) << "the status lines inside the image ran as commands";
}

TEST_F(ControlServerTest, OverlongLineEndsTheConnection) {
    ASSERT_EQ(server.Open(path, true), "");
    const std::string line(kControlMaxLineBytes + 10, 'x');
    EXPECT_EQ(Exchange(line), "ERR line too long\n");
    EXPECT_EQ(target.runs, 0);
}

// While one client's command waits in a nested loop (as the receiver's
// initialisation does), a second client's status is answered and its
// receiver command is refused, not run inside the first.
class CNestingTarget final : public IControlTarget {
  public:
    explicit CNestingTarget(IEventLoop& eventLoop) : loop(eventLoop) {}
    ControlReply Run(const ControlCommand& command) override {
        if (command.verb == ControlVerb::Reinit && !nested) {
            nested = true;
            (void)loop.RunUntil([this] { return release; }, std::chrono::seconds(5));
            nested = false;
            ++reinits;
            return ControlReply{{"first done"}, ""};
        }
        if (command.verb == ControlVerb::Reinit) {
            ++reinits;
        }
        return ControlReply{{"answered"}, ""};
    }
    void RunStreamed(const ControlCommand&, std::shared_ptr<CControlStream> stream) override {
        stream->Finish("not here");
    }
    IEventLoop& loop;
    bool nested = false;
    bool release = false;
    int reinits = 0;
};

TEST_F(ControlServerTest, CommandsDoNotRunInsideARunningOne) {
    CNestingTarget nesting(loop);
    CControlServer busy(loop, nesting);
    server.Close();
    ASSERT_EQ(busy.Open(path, true), "");
    std::string second;
    // The second client talks from inside the first command's wait.
    (void)loop.AddTimer(std::chrono::milliseconds(20), [&] {
        second = Exchange("status\nreinit\n", 2);
        nesting.release = true;
    });
    EXPECT_EQ(Exchange("reinit\n"), "first done\nOK\n");
    EXPECT_EQ(second, "answered\nOK\nERR busy: another command is running\n");
    EXPECT_EQ(nesting.reinits, 1);
    busy.Close();
}

// A refused firmware command ends its connection: the image bytes that
// follow it (here command lines) are never read as commands.
TEST_F(ControlServerTest, RefusedFirmwareBytesAreNotReadAsCommands) {
    CNestingTarget nesting(loop);
    CControlServer busy(loop, nesting);
    server.Close();
    ASSERT_EQ(busy.Open(path, true), "");
    std::string second;
    (void)loop.AddTimer(std::chrono::milliseconds(20), [&] {
        second = Exchange("firmware 14 x.hex\nreinit\nreinit\n", 3);
        nesting.release = true;
    });
    EXPECT_EQ(Exchange("reinit\n"), "first done\nOK\n");
    EXPECT_EQ(second, "ERR busy: another command is running\n");
    EXPECT_EQ(nesting.reinits, 1);
    busy.Close();
}

}  // namespace
}  // namespace horalux
