/*
 * Tests the HLS playlist parser, the step that turns a master playlist into selectable qualities,
 * and the AES-128 decryption of segments, all in memory without a server. Playlist texts are
 * parsed against a fixed base URL, and the tests compare the resolved links, keys, byte ranges and
 * durations. Text that cannot be used has to end in the parser's own error type, and limits on
 * count and memory keep a huge playlist from being accepted. The decryption test encrypts with
 * OpenSSL and expects the decryptor to return the original bytes.
 */
#include "LumoraCore/ZRHLSDecryptor.h"
#include "LumoraCore/ZRHLSPlaylist.h"
#include "LumoraCore/ZRHLSReader.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

namespace {

// The query belongs to the master link alone: the resolved links expected below do not carry it.
// Relative names replace "master.m3u8", and names starting with "/" replace the whole path.
const URL kBase = *URL::fromString("https://media.example/show/hls/master.m3u8?token=abc");

ZRHLSPlaylist parse(const std::string& text, const URL& base = kBase) {
    return ZRHLSPlaylist::parse(text, base);
}

// The counterpart of the decryptor: AES-128 in CBC mode with OpenSSL's default padding. Padding is
// always added, so 13 bytes become 16 and 16 bytes become 32.
std::string encrypt(const std::string& plain, const ZRHLSDecryptor::Block& key,
                    const ZRHLSDecryptor::Block& iv) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // One extra block is the most that padding can add.
    std::string out(plain.size() + 16, '\0');
    int written = 0;
    int total = 0;
    EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &written,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    // The final call overwrites written, so the first count is saved; it also tells where the last
    // block goes.
    total = written;
    EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + total, &written);
    total += written;
    EVP_CIPHER_CTX_free(context);
    out.resize(static_cast<std::size_t>(total));
    return out;
}

}  // namespace

TEST(HLSPlaylist, AMasterPlaylistListsVariantsAndRenditionsWithResolvedURLs) {
    const auto master = parse(R"(#EXTM3U
#EXT-X-VERSION:6
#EXT-X-INDEPENDENT-SEGMENTS
# a comment
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aac",NAME="English",LANGUAGE="en",DEFAULT=YES,AUTOSELECT=YES,URI="audio/en.m3u8"
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aac",NAME="Deutsch, Stereo",LANGUAGE="de",URI="/abs/de.m3u8"
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",NAME="English",LANGUAGE="en",URI="subs/en.m3u8"
#EXT-X-STREAM-INF:BANDWIDTH=2500000,AVERAGE-BANDWIDTH=2000000,RESOLUTION=1280x720,CODECS="avc1.64001f,mp4a.40.2",FRAME-RATE=29.970,AUDIO="aac",SUBTITLES="subs"
720p/index.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS="avc1.4d401e,mp4a.40.2",AUDIO="aac"
https://other.example/360p.m3u8
#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=100000,URI="iframes.m3u8"
#EXT-X-STREAM-INF:BANDWIDTH=96000,CODECS="mp4a.40.2"
audio-only.m3u8
)");
    ASSERT_TRUE(master.isMaster);
    EXPECT_TRUE(master.segments.empty());
    // Three, although four lines describe streams: the I-frame entry is not a variant to download.
    ASSERT_EQ(master.variants.size(), 3u);
    const auto& hd = master.variants[0];
    EXPECT_EQ(hd.url.absoluteString(), "https://media.example/show/hls/720p/index.m3u8");
    EXPECT_EQ(hd.bandwidth, 2500000);
    EXPECT_EQ(hd.averageBandwidth, 2000000);
    EXPECT_EQ(hd.width, 1280);
    EXPECT_EQ(hd.height, 720);
    EXPECT_EQ(hd.codecs, "avc1.64001f,mp4a.40.2") << "a comma inside quotes stays in the value";
    EXPECT_DOUBLE_EQ(hd.frameRate, 29.97);
    EXPECT_EQ(hd.audioGroup, "aac");
    EXPECT_EQ(hd.subtitlesGroup, "subs");
    EXPECT_FALSE(hd.isAudioOnly());
    EXPECT_EQ(master.variants[1].url.absoluteString(), "https://other.example/360p.m3u8");
    // This variant has no resolution and names only an audio codec.
    EXPECT_TRUE(master.variants[2].isAudioOnly());
    ASSERT_EQ(master.renditions.size(), 3u);
    EXPECT_EQ(master.renditions[1].name, "Deutsch, Stereo");
    EXPECT_EQ(master.renditions[1].url->absoluteString(), "https://media.example/abs/de.m3u8");
    EXPECT_TRUE(master.renditions[0].isDefault);
    EXPECT_EQ(master.renditions[2].type, ZRHLSPlaylist::Rendition::Type::subtitles);

    // As qualities: video variants with their sound renditions (default first), audio alone apart.
    const auto qualities = ZRHLSReader::qualities(master);
    // The audio-only variant is left out here and turns up in the audio list below.
    ASSERT_EQ(qualities.videoQualities.size(), 2u);
    const auto& first = qualities.videoQualities[0];
    EXPECT_TRUE(first.isHLSQuality());
    // Taken from the average bandwidth in thousands, 2000000 / 1000, not from the peak of 2500000.
    EXPECT_EQ(first.bitRate, 2000);
    EXPECT_EQ(first.format, ZRVideoQuality::Format::mp4);
    ASSERT_EQ(first.externalAudioQualities.size(), 2u);
    EXPECT_EQ(first.externalAudioQualities[0].title, "English");
    EXPECT_EQ(first.externalAudioQualities[0].url->absoluteString(),
              "https://media.example/show/hls/audio/en.m3u8");
    EXPECT_EQ(qualities.audioOnlyQualities.size(), 3u) << "the audio-only variant and the two renditions";
    // Passing false leaves out the renditions, so only the audio-only variant remains.
    EXPECT_EQ(ZRHLSReader::qualities(master, false).audioOnlyQualities.size(), 1u);
}

TEST(HLSPlaylist, AMediaPlaylistListsItsSegmentsWithKeysRangesAndSections) {
    const auto media = parse(R"(#EXTM3U
#EXT-X-TARGETDURATION:6
#EXT-X-MEDIA-SEQUENCE:100
#EXT-X-PLAYLIST-TYPE:VOD
#EXT-X-MAP:URI="init.mp4",BYTERANGE="720@0"
#EXTINF:6.006,title
seg100.m4s
#EXT-X-KEY:METHOD=AES-128,URI="https://keys.example/k1",IV=0x0123456789ABCDEF0123456789abcdef
#EXT-X-BYTERANGE:1000@720
all.m4s
#EXT-X-BYTERANGE:500
#EXTINF:4.5,
all.m4s
#EXT-X-DISCONTINUITY
#EXT-X-KEY:METHOD=AES-128,URI="k2"
#EXTINF:2,
seg103.m4s
#EXT-X-KEY:METHOD=NONE
#EXTINF:2,
seg104.m4s
#EXT-X-ENDLIST
)");
    EXPECT_FALSE(media.isMaster);
    EXPECT_FALSE(media.isLive());
    EXPECT_DOUBLE_EQ(media.targetDuration, 6);
    ASSERT_EQ(media.segments.size(), 5u);
    // The second segment has no EXTINF line and counts as 0 seconds, but it is still a segment.
    EXPECT_NEAR(media.totalDuration(), 6.006 + 0 + 4.5 + 2 + 2, 1e-9);
    // Numbers start at the media sequence and go up by one per segment, so the fifth is 104.
    EXPECT_EQ(media.segments[0].sequence, 100u);
    EXPECT_EQ(media.segments[4].sequence, 104u);
    ASSERT_TRUE(media.segments[0].map);
    EXPECT_EQ(media.segments[0].map->url.absoluteString(), "https://media.example/show/hls/init.mp4");
    // The playlist writes length@offset, while ByteRange holds the offset first: "720@0" becomes
    // {0, 720}.
    EXPECT_EQ(media.segments[0].map->byteRange, (ZRHLSPlaylist::ByteRange{0, 720}));
    EXPECT_FALSE(media.segments[0].key);
    EXPECT_EQ(media.segments[1].byteRange, (ZRHLSPlaylist::ByteRange{720, 1000}));
    // The tag gives no offset, so the range starts where the previous one of the same file ended:
    // 720 + 1000 = 1720.
    EXPECT_EQ(media.segments[2].byteRange, (ZRHLSPlaylist::ByteRange{1720, 500}))
        << "follows the range before";
    ASSERT_TRUE(media.segments[1].key);
    EXPECT_EQ(media.segments[1].key->url->absoluteString(), "https://keys.example/k1");
    const ZRHLSDecryptor::Block iv = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                      0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    // The playlist mixes upper and lower case hex digits, and both must be read.
    EXPECT_EQ(media.segments[1].key->iv, iv);
    EXPECT_TRUE(media.segments[3].discontinuity);
    EXPECT_EQ(media.segments[3].key->url->absoluteString(), "https://media.example/show/hls/k2");
    EXPECT_FALSE(media.segments[3].key->iv) << "the sequence number stands in";
    // METHOD=NONE ends the encryption for the segments after it; otherwise the last key would
    // still apply.
    EXPECT_FALSE(media.segments[4].key);
    EXPECT_FALSE(media.drmError());
}

TEST(HLSPlaylist, LiveAndProtectedPlaylistsAreRecognised) {
    // Windows line endings must not end up in the link. With neither an end tag nor a type, the
    // playlist counts as live.
    const auto live = parse("#EXTM3U\r\n#EXT-X-TARGETDURATION:2\r\n#EXTINF:2,\r\na.ts\r\n");
    EXPECT_TRUE(live.isLive());
    EXPECT_EQ(live.segments.at(0).url.absoluteString(), "https://media.example/show/hls/a.ts");
    // The VOD type alone is enough to make it not live, even without an end tag. The EVENT type is
    // not, since such a playlist may still grow.
    EXPECT_FALSE(parse("#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:2,\na.ts\n").isLive());
    EXPECT_TRUE(parse("#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\n#EXTINF:2,\na.ts\n").isLive());

    // Plain AES-128 can be decrypted, with or without the "identity" key format. A SAMPLE-AES
    // method or a foreign key format marks the stream as protected.
    const std::pair<const char*, bool> keys[] = {
        {"METHOD=AES-128,URI=\"k\"", false},
        {"METHOD=AES-128,URI=\"k\",KEYFORMAT=\"identity\"", false},
        {"METHOD=SAMPLE-AES,URI=\"skd://x\"", true},
        {"METHOD=SAMPLE-AES-CTR,URI=\"data:,x\"", true},
        {"METHOD=AES-128,URI=\"skd://x\",KEYFORMAT=\"com.apple.streamingkeydelivery\"", true},
        {"METHOD=NONE", false},
    };
    for (const auto& [attributes, drm] : keys) {
        const auto playlist =
            parse(std::string("#EXTM3U\n#EXT-X-KEY:") + attributes + "\n#EXTINF:2,\na.ts\n");
        const auto error = playlist.drmError();
        // Parsing succeeds for protected playlists too; the protection is reported separately by
        // drmError().
        EXPECT_EQ(error.has_value(), drm) << attributes;
        if (error) {
            EXPECT_EQ(error->rawType(), 16);
        }
    }
}

TEST(HLSPlaylist, BrokenTextIsAParseErrorNotACrash) {
    const std::string broken[] = {
        "",
        "<html><body>Not found</body></html>",
        "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128\n#EXTINF:1,\na.ts\n",  // no key URI
        "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0xZZ\n",  // bad IV
        "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x" + std::string(40, '1') + "\n",
        "#EXTM3U\n#EXT-X-BYTERANGE:abc\n#EXTINF:1,\na.ts\n",
        "#EXTM3U\n#EXT-X-MAP:BYTERANGE=\"1@0\"\n",  // no map URI
        "#EXTM3U\n#EXTINF:1,\nhttp://[::1\n",       // no URL
    };
    for (const auto& text : broken) {
        EXPECT_THROW(parse(text), ZRHLSPlaylist::ParseError) << text;
    }
    // Odd but readable: unknown tags, unterminated quotes, missing values.
    std::mt19937 random(7);
    std::string noise = "#EXTM3U\n";
    for (int i = 0; i < 2000; ++i) {
        noise.push_back(static_cast<char>(" #:=,\"\nEXTINF-XKEYMAP0123456789.@ab/"[random() % 35]));
    }
    // Either result is fine, a playlist or a ParseError. Another exception would leave the test
    // and fail it.
    try {
        parse(noise);
    } catch (const ZRHLSPlaylist::ParseError&) {
    }
    const auto odd = parse(
        "#EXTM3U\n#EXT-X-FUTURE-TAG:X=1\n#EXT-X-STREAM-INF:BANDWIDTH=x,RESOLUTION=0x0,CODECS=\"avc1\n"
        "v.m3u8\n");
    // Unreadable numbers become 0 without losing the variant, and the unclosed quote runs to the
    // end of its line.
    ASSERT_EQ(odd.variants.size(), 1u);
    EXPECT_EQ(odd.variants[0].bandwidth, 0);
    EXPECT_EQ(odd.variants[0].width, 0);
    EXPECT_EQ(odd.variants[0].codecs, "avc1");
}

TEST(HLSPlaylist, LinksThatResolveToNoURLAreParseErrors) {
    const std::string cases[] = {
        "#EXTM3U\n#EXTINF:1,\nt:/.//##\n",
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nt:/.//##\n",
        "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",URI=\"t:/.//##\"\n",
        "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"t:/.//##\"\n#EXTINF:1,\na.ts\n",
        "#EXTM3U\n#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"t:/.//##\"\n",
        "#EXTM3U\n#EXT-X-MAP:URI=\"t:/.//##\"\n#EXTINF:1,\na.ts\n",
    };
    for (const auto& text : cases) {
        try {
            parse(text);
            // Reached only when parse() returns, which means the bad link was accepted.
            ADD_FAILURE() << text;
        } catch (const ZRHLSPlaylist::ParseError& error) {
            EXPECT_EQ(error.error().text(), "The link does not lead to an HLS playlist.") << text;
        }
    }
    // Against a base whose path resolves to no URL either.
    EXPECT_THROW(parse("#EXTM3U\n#EXTINF:1,\na.ts\n", *URL::fromString("h:/.//")), ZRHLSPlaylist::ParseError);
}

TEST(HLSPlaylist, SegmentsAndRangesAreLimited) {
    std::string lines = "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/a/long/key/path\"\n";
    for (int i = 0; i < 300; ++i) {
        lines += "#EXTINF:1,\nsegment-" + std::to_string(i) + ".ts\n";
    }
    // Exactly at the limit, 300 segments are accepted, so the count limit is inclusive.
    EXPECT_EQ(ZRHLSPlaylist::parse(lines, kBase, {300, 256 << 20}).segments.size(), 300u);
    // The first limit is one too low for the 300 segments. The second allows plenty by count but
    // only the memory of 200 bare segments, so it has to be the size that stops the parser.
    const std::pair<ZRHLSPlaylist::Limits, const char*> limits[] = {
        {{299, 256 << 20}, "count"},
        {{2'000'000, 200 * sizeof(ZRHLSPlaylist::Segment)}, "memory, with the key copied into each segment"},
    };
    for (const auto& [limit, what] : limits) {
        try {
            ZRHLSPlaylist::parse(lines, kBase, limit);
            ADD_FAILURE() << what;
        } catch (const ZRHLSPlaylist::ParseError& error) {
            EXPECT_EQ(error.error().type(), ZRError::ErrorType::unsupportedContent) << what;
            EXPECT_EQ(error.error().text(), "The HLS playlist lists more segments than can be downloaded.")
                << what;
        }
    }
    // Ranges that would end beyond any resource, and durations beyond any stream.
    for (const char* text : {"#EXTM3U\n#EXT-X-BYTERANGE:2@18446744073709551615\n#EXTINF:1,\na.ts\n",
                             "#EXTM3U\n#EXT-X-BYTERANGE:18446744073709551615@1\n#EXTINF:1,\na.ts\n"
                             "#EXT-X-BYTERANGE:5\n#EXTINF:1,\na.ts\n"}) {
        // The first range starts at the largest 64-bit value, so adding its length overflows. In
        // the second, 1 plus that value wraps to 0, and the following range without an offset
        // would start there.
        EXPECT_THROW(parse(text), ZRHLSPlaylist::ParseError) << text;
    }
    const auto huge =
        parse("#EXTM3U\n#EXT-X-TARGETDURATION:1e300\n#EXTINF:1e300,\na.ts\n#EXTINF:1e300,\nb.ts\n");
    // Durations out of range are read as 0, so neither the target nor the total can become
    // absurdly large.
    EXPECT_EQ(huge.targetDuration, 0);
    EXPECT_EQ(huge.totalDuration(), 0);
}

TEST(HLSDecryption, AES128SegmentsComeBackAsTheyWere) {
    ZRHLSDecryptor::Block key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    // The number fills the last eight bytes, highest byte first, with zeros before it. This is the
    // vector used when a key line gives none.
    const auto iv = ZRHLSDecryptor::initialisationVector(0x0102030405060708ULL);
    EXPECT_EQ(iv, (ZRHLSDecryptor::Block{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // Lengths on both sides of the 16-byte block, where padding mistakes show, then one large
    // segment of 1000 packets of 188 bytes.
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 188u * 1000u}) {
        std::string plain(length, '\0');
        for (std::size_t i = 0; i < length; ++i) {
            plain[i] = static_cast<char>(i * 31);
        }
        const std::string cipher = encrypt(plain, key, iv);
        EXPECT_EQ(ZRHLSDecryptor::decrypt(cipher, key, iv), plain) << length;
    }
    const std::string cipher = encrypt("segment bytes", key, iv);
    // A wrong key can by chance leave padding that looks right. Key, vector and text are fixed
    // here, so the outcome is the same in each run.
    ZRHLSDecryptor::Block wrong = key;
    wrong[0] ^= 0xff;
    EXPECT_FALSE(ZRHLSDecryptor::decrypt(cipher, wrong, iv)) << "a wrong key fails the padding check";
    EXPECT_FALSE(ZRHLSDecryptor::decrypt(cipher.substr(0, 15), key, iv)) << "not whole blocks";
    // Even an empty segment is one full block once encrypted, so no bytes at all cannot be a valid
    // input.
    EXPECT_FALSE(ZRHLSDecryptor::decrypt("", key, iv));
}
