// The file source over inputs that cannot seek: a named pipe fed by a writer thread. One opening
// gives the default stream with all its packets; a seek before the first read is a search
// forward from the start; a seek after reading says that the input cannot seek.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Quorlen/Exception.h"
#include "Quorlen/Proc/IDataPacket.h"
#include "Quorlen/Proc/StreamRawFile.h"

namespace {

using Quorlen::Proc::IDataPacket;
using Quorlen::Proc::IStreamRawEx;
using Quorlen::Proc::MediaType;
using Quorlen::Proc::StreamRawFile;
using ::testing::HasSubstr;

std::string Media(const std::string& name) {
    return std::string(QUORLEN_FIXTURES_DIR) + "/media/" + name;
}

struct Packet {
    int64_t time, decodeTime;
    std::vector<uint8_t> bytes;
    bool operator==(const Packet&) const = default;
};

std::vector<Packet> ReadPackets(IStreamRawEx& stream) {
    std::vector<Packet> packets;
    while (const boost::intrusive_ptr<IDataPacket> packet = stream.ReadPacket()) {
        packets.push_back(
            {packet->GetTime(), packet->GetDecodeTime(),
             std::vector<uint8_t>(packet->GetData(), packet->GetData() + packet->GetSize())});
    }
    return packets;
}

// A named pipe that a thread fills with a fixture's bytes once a reader opens it; the writer
// ends when the reader closes early.
class Pipe {
  public:
    explicit Pipe(const std::string& fixture)
        : m_path(::testing::TempDir() + "rawpipe-" + std::to_string(::getpid()) + ".fifo") {
        std::signal(SIGPIPE, SIG_IGN);
        std::remove(m_path.c_str());
        if (::mkfifo(m_path.c_str(), 0600) != 0) {
            ADD_FAILURE() << "mkfifo " << m_path;
        }
        std::ifstream in(Media(fixture), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        m_writer = std::thread([path = m_path, bytes] {
            if (FILE* out = std::fopen(path.c_str(), "wb")) {
                std::fwrite(bytes.data(), 1, bytes.size(), out);
                std::fclose(out);
            }
        });
    }
    ~Pipe() {
        // A writer still waiting for a reader (the test failed before opening) is let go;
        // opened without blocking, since the writer may be gone.
        const int reader = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK);
        if (reader >= 0) {
            ::close(reader);
        }
        m_writer.join();
        std::remove(m_path.c_str());
    }
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
    std::thread m_writer;
};

TEST(StreamRawFilePipe, TheDefaultStreamComesWholeFromOneOpening) {
    const struct {
        const char* fixture;
        MediaType type;
    } cases[] = {{"mpeg2_mp2.ts", MediaType::Video},
                 {"vp9.webm", MediaType::Video},
                 {"opus.ogg", MediaType::Audio},
                 {"flac.flac", MediaType::Audio}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const auto file = StreamRawFile::Create(Media(c.fixture), c.type);
        const std::vector<Packet> expected = ReadPackets(*file);
        ASSERT_FALSE(expected.empty());
        Pipe pipe(c.fixture);
        const auto piped = StreamRawFile::CreateDefault(pipe.Path());
        EXPECT_EQ(piped->GetMediaType(), c.type);
        const std::vector<Packet> got = ReadPackets(*piped);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].time, expected[i].time) << "packet " << i;
            EXPECT_EQ(got[i].decodeTime, expected[i].decodeTime) << "packet " << i;
            EXPECT_TRUE(got[i].bytes == expected[i].bytes) << "packet " << i;
        }
    }
}

TEST(StreamRawFilePipe, SeekBeforeReadingSearchesForwardAndAfterReadingSaysItCannot) {
    constexpr int64_t TARGET = 1000000;
    const auto file = StreamRawFile::Create(Media("mpeg2_mp2.ts"), MediaType::Video);
    file->Seek(TARGET, nullptr);
    const std::vector<Packet> expected = ReadPackets(*file);
    ASSERT_FALSE(expected.empty());

    Pipe pipe("mpeg2_mp2.ts");
    const auto piped = StreamRawFile::Create(pipe.Path(), MediaType::Video);
    piped->Seek(TARGET, nullptr);
    EXPECT_EQ(piped->GetSeekPosition(), file->GetSeekPosition());
    EXPECT_TRUE(ReadPackets(*piped) == expected);
    try {
        piped->Seek(0, nullptr);
        ADD_FAILURE() << "a seek after reading a pipe succeeded";
    } catch (const Quorlen::Exception& e) {
        EXPECT_THAT(e.what(), HasSubstr(pipe.Path()));
        EXPECT_THAT(e.what(), HasSubstr("cannot seek"));
    }
}

}  // namespace
