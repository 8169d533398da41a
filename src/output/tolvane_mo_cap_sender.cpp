#include "output/tolvane_mo_cap_sender.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "platform/engine/utf8.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"

using engine::HumanBodyBones;

const std::array<HumanBodyBones, TolvaneMoCapSender::BoneCount> TolvaneMoCapSender::BoneMapping = {
    HumanBodyBones::Hips,
    HumanBodyBones::Spine,
    HumanBodyBones::Chest,
    HumanBodyBones::UpperChest,
    HumanBodyBones::Neck,
    HumanBodyBones::Head,
    HumanBodyBones::LeftShoulder,
    HumanBodyBones::LeftUpperArm,
    HumanBodyBones::LeftLowerArm,
    HumanBodyBones::LeftHand,
    HumanBodyBones::LeftThumbProximal,
    HumanBodyBones::LeftThumbIntermediate,
    HumanBodyBones::LeftThumbDistal,
    HumanBodyBones::LeftIndexProximal,
    HumanBodyBones::LeftIndexIntermediate,
    HumanBodyBones::LeftIndexDistal,
    HumanBodyBones::LeftMiddleProximal,
    HumanBodyBones::LeftMiddleIntermediate,
    HumanBodyBones::LeftMiddleDistal,
    HumanBodyBones::LeftRingProximal,
    HumanBodyBones::LeftRingIntermediate,
    HumanBodyBones::LeftRingDistal,
    HumanBodyBones::LeftLittleProximal,
    HumanBodyBones::LeftLittleIntermediate,
    HumanBodyBones::LeftLittleDistal,
    HumanBodyBones::RightShoulder,
    HumanBodyBones::RightUpperArm,
    HumanBodyBones::RightLowerArm,
    HumanBodyBones::RightHand,
    HumanBodyBones::RightThumbProximal,
    HumanBodyBones::RightThumbIntermediate,
    HumanBodyBones::RightThumbDistal,
    HumanBodyBones::RightIndexProximal,
    HumanBodyBones::RightIndexIntermediate,
    HumanBodyBones::RightIndexDistal,
    HumanBodyBones::RightMiddleProximal,
    HumanBodyBones::RightMiddleIntermediate,
    HumanBodyBones::RightMiddleDistal,
    HumanBodyBones::RightRingProximal,
    HumanBodyBones::RightRingIntermediate,
    HumanBodyBones::RightRingDistal,
    HumanBodyBones::RightLittleProximal,
    HumanBodyBones::RightLittleIntermediate,
    HumanBodyBones::RightLittleDistal,
    HumanBodyBones::LeftUpperLeg,
    HumanBodyBones::LeftLowerLeg,
    HumanBodyBones::LeftFoot,
    HumanBodyBones::LeftToes,
    HumanBodyBones::RightUpperLeg,
    HumanBodyBones::RightLowerLeg,
    HumanBodyBones::RightFoot,
    HumanBodyBones::RightToes,
};

// The receiver skeleton's bind pose, x, y, z, w.
const std::array<engine::Quaternion, TolvaneMoCapSender::BoneCount> TolvaneMoCapSender::FixedBindPoseRotations = {{
    {-0.022415f, 0.706751f, -0.022415f, 0.706751f},  // 0 Hips
    {0.0f, 0.0f, 0.125830f, 0.992052f},  // 1 Spine
    {0.0f, 0.0f, -0.030229f, 0.999543f},  // 2 Chest
    {0.000004f, 0.0f, -0.051177f, 0.998690f},  // 3 UpperChest
    {0.0f, 0.0f, 0.207301f, 0.978277f},  // 4 Neck
    {0.000001f, 0.0f, -0.103488f, 0.994631f},  // 5 Head
    {0.083278f, -0.754560f, 0.041290f, 0.649614f},  // 6 LeftShoulder
    {-0.019948f, -0.391731f, 0.020190f, 0.919642f},  // 7 LeftUpperArm
    {0.0f, 0.0f, 0.333633f, 0.942703f},  // 8 LeftLowerArm
    {-0.557587f, -0.001678f, -0.020561f, 0.829862f},  // 9 LeftHand
    {0.505193f, -0.369130f, 0.067039f, 0.777193f},  // 10 LeftThumbProximal
    {0.033565f, 0.010302f, -0.201856f, 0.978786f},  // 11 LeftThumbIntermediate
    {0.0f, 0.0f, -0.087156f, 0.996195f},  // 12 LeftThumbDistal
    {0.0f, 0.0f, -0.202557f, 0.979271f},  // 13 LeftIndexProximal
    {0.0f, 0.0f, -0.129597f, 0.991567f},  // 14 LeftIndexIntermediate
    {0.0f, 0.0f, -0.109009f, 0.994041f},  // 15 LeftIndexDistal
    {0.0f, 0.0f, -0.272051f, 0.962283f},  // 16 LeftMiddleProximal
    {0.0f, 0.0f, -0.180255f, 0.983620f},  // 17 LeftMiddleIntermediate
    {0.0f, 0.0f, -0.087156f, 0.996195f},  // 18 LeftMiddleDistal
    {0.054216f, -0.013177f, -0.253540f, 0.965715f},  // 19 LeftRingProximal
    {0.0f, 0.0f, -0.164738f, 0.986337f},  // 20 LeftRingIntermediate
    {0.0f, 0.0f, -0.079921f, 0.996801f},  // 21 LeftRingDistal
    {0.089984f, -0.017016f, -0.128066f, 0.987528f},  // 22 LeftLittleProximal
    {0.0f, 0.0f, -0.184698f, 0.982795f},  // 23 LeftLittleIntermediate
    {0.0f, 0.0f, -0.042896f, 0.999080f},  // 24 LeftLittleDistal
    {0.754560f, 0.083278f, 0.649614f, -0.041290f},  // 25 RightShoulder
    {-0.019948f, -0.391731f, 0.020190f, 0.919642f},  // 26 RightUpperArm
    {0.0f, 0.0f, 0.333633f, 0.942703f},  // 27 RightLowerArm
    {-0.557587f, -0.001678f, -0.020561f, 0.829862f},  // 28 RightHand
    {0.505193f, -0.369130f, 0.067039f, 0.777193f},  // 29 RightThumbProximal
    {0.033565f, 0.010302f, -0.201856f, 0.978786f},  // 30 RightThumbIntermediate
    {0.0f, 0.0f, -0.087156f, 0.996195f},  // 31 RightThumbDistal
    {0.0f, 0.0f, -0.202557f, 0.979271f},  // 32 RightIndexProximal
    {0.0f, 0.0f, -0.129597f, 0.991567f},  // 33 RightIndexIntermediate
    {0.0f, 0.0f, -0.109009f, 0.994041f},  // 34 RightIndexDistal
    {0.0f, 0.0f, -0.272051f, 0.962283f},  // 35 RightMiddleProximal
    {0.0f, 0.0f, -0.180255f, 0.983620f},  // 36 RightMiddleIntermediate
    {0.0f, 0.0f, -0.087156f, 0.996195f},  // 37 RightMiddleDistal
    {0.054216f, -0.013177f, -0.253540f, 0.965715f},  // 38 RightRingProximal
    {0.0f, 0.0f, -0.164738f, 0.986337f},  // 39 RightRingIntermediate
    {0.0f, 0.0f, -0.079921f, 0.996801f},  // 40 RightRingDistal
    {0.089984f, -0.017016f, -0.128066f, 0.987528f},  // 41 RightLittleProximal
    {0.0f, 0.0f, -0.184698f, 0.982795f},  // 42 RightLittleIntermediate
    {0.0f, 0.0f, -0.042896f, 0.999080f},  // 43 RightLittleDistal
    {0.072405f, 0.029462f, 0.028969f, 0.996519f},  // 44 LeftUpperLeg
    {0.0f, 0.0f, 0.043662f, 0.999046f},  // 45 LeftLowerLeg
    {-0.000666f, -0.026877f, -0.023239f, 0.999368f},  // 46 LeftFoot
    {0.0f, 0.0f, 0.707107f, 0.707107f},  // 47 LeftToes
    {-0.029462f, 0.072405f, 0.996519f, -0.028969f},  // 48 RightUpperLeg
    {0.0f, 0.0f, 0.043662f, 0.999046f},  // 49 RightLowerLeg
    {-0.000666f, -0.026877f, -0.023239f, 0.999368f},  // 50 RightFoot
    {0.0f, 0.0f, 0.707107f, 0.707107f},  // 51 RightToes
}};

namespace {

constexpr std::string_view kMissingBone =
    R"({"rotation":{"x":0,"y":0,"z":0,"w":1},"position":{"x":0,"y":0,"z":0}})";

// Longest text WriteFixed makes: a float below 2^128 has at most 39 integer digits, plus sign, point
// and 6 decimals.
constexpr std::size_t kMaxFixedChars = SkeletonJson::MaxNumberChars;

// The two digits of v (0 to 99).
inline void WritePair(char* p, std::uint32_t v) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    std::memcpy(p, kPairs + 2 * v, 2);
}

// The general path of WriteFixed: "0" when not finite, else the library's fixed formatting.
template <int Decimals>
[[gnu::noinline]] char* WriteFixedGeneral(char* p, float value) {
    if (!std::isfinite(value)) {
        *p++ = '0';
        return p;
    }
    return std::to_chars(p, p + kMaxFixedChars, static_cast<double>(value), std::chars_format::fixed, Decimals).ptr;
}

[[gnu::noinline]] char* WriteInteger(char* p, std::uint64_t value) {
    return std::to_chars(p, p + kMaxFixedChars, value).ptr;
}

// Fixed-point text of a float with `Decimals` (4 or 6) decimals (exact decimal expansion of the float,
// rounded to nearest, ties to even), "0" when not finite. Independent of the C locale and the rounding
// mode of the library formatting.
//
// Fast path (about 360 numbers go into each datagram): |value| * 10^Decimals is exact in double (a
// 24-bit significand times 5^Decimals, at most 14 bits, fits in 53), so rounding it to an integer,
// ties to even, gives the digits of the exact expansion. The sign follows the float's sign bit, as the
// general path prints it ("-0.000000" for a small negative value or -0). Magnitudes whose scaled value
// reaches 2^52, infinities and NaN take the general path (kept out of line).
// Writes the text at p (room for kMaxFixedChars) and returns the end.
template <int Decimals>
[[gnu::always_inline]] inline char* WriteFixed(char* p, float value) {
    constexpr std::uint64_t power = Decimals == 4 ? 10000u : 1000000u;
    static_assert(Decimals == 4 || Decimals == 6);
    const double scaled = std::fabs(static_cast<double>(value)) * static_cast<double>(power);
    if (!(scaled < 4503599627370496.0)) return WriteFixedGeneral<Decimals>(p, value);  // 2^52, or not finite
#if defined(__x86_64__) || defined(_M_X64)
    // The processor's conversion rounds to nearest, ties to even (the default rounding mode).
    auto n = static_cast<std::uint64_t>(_mm_cvtsd_si64(_mm_set_sd(scaled)));
#else
    // Truncation is the floor here (scaled >= 0), and the fraction below is exact.
    const auto truncated = static_cast<std::int64_t>(scaled);
    const double fraction = scaled - static_cast<double>(truncated);
    auto n = static_cast<std::uint64_t>(truncated);
    if (fraction > 0.5 || (fraction == 0.5 && (n & 1u) != 0)) ++n;
#endif
    if (std::signbit(value)) *p++ = '-';
    std::uint32_t digits;
    if (n < power) {  // |value| below 1 after rounding: the common case of a rotation
        *p++ = '0';
        digits = static_cast<std::uint32_t>(n);
    } else {
        const std::uint64_t integral = n / power;
        digits = static_cast<std::uint32_t>(n - integral * power);
        if (integral < 10) {
            *p++ = static_cast<char>('0' + integral);
        } else if (integral < 100) {
            WritePair(p, static_cast<std::uint32_t>(integral));
            p += 2;
        } else {
            p = WriteInteger(p, integral);
        }
    }
    *p++ = '.';
    // The decimals two at a time, from one fixed-point fraction: digits / 10^Decimals in 32.32 (the
    // factor rounded up), each further pair by times 100. Exact for every value below 10^Decimals
    // (checked for all of them).
    constexpr std::uint64_t kFraction = Decimals == 6 ? 429497u : 42949673u;  // ceil(2^32 / 10^(Decimals - 2))
    std::uint64_t t = static_cast<std::uint64_t>(digits) * kFraction;
    WritePair(p, static_cast<std::uint32_t>(t >> 32));
    t = (t & 0xFFFFFFFFu) * 100u;
    WritePair(p + 2, static_cast<std::uint32_t>(t >> 32));
    if constexpr (Decimals == 6) {
        t = (t & 0xFFFFFFFFu) * 100u;
        WritePair(p + 4, static_cast<std::uint32_t>(t >> 32));
    }
    return p + Decimals;
}

// The bits of a bind and local rotation, and of a position, as whole words; equal keys mean equal bits.
struct RotationKey {
    std::uint64_t words[4];
};
struct PositionKey {
    std::uint64_t words[2];
};
RotationKey KeyOf(const engine::Quaternion& bind, const engine::Quaternion& local) {
    static_assert(sizeof(engine::Quaternion) == 16);
    RotationKey key;
    std::memcpy(&key.words[0], &bind, 16);
    std::memcpy(&key.words[2], &local, 16);
    return key;
}
PositionKey KeyOf(const engine::Vector3& p) {
    static_assert(sizeof(engine::Vector3) == 12);
    PositionKey key{};
    std::memcpy(&key.words[0], &p, 12);
    return key;
}
// Compared without an early exit (the keys are short).
bool SameBits(const std::uint64_t (&kept)[4], const RotationKey& key) {
    return ((kept[0] ^ key.words[0]) | (kept[1] ^ key.words[1]) | (kept[2] ^ key.words[2]) |
            (kept[3] ^ key.words[3])) == 0;
}
bool SameBits(const std::uint64_t (&kept)[2], const PositionKey& key) {
    return ((kept[0] ^ key.words[0]) | (kept[1] ^ key.words[1])) == 0;
}

// The rotation as written (see SkeletonJson::WireRotation), inline for the writer's loop.
inline engine::Quaternion WireRotationOf(engine::Quaternion bind, engine::Quaternion local) {
    return TolvaneMoCapSender::ConvertToUnrealQuat(engine::Quaternion::Inverse(bind) * local);
}

// Copies a literal (without its NUL) to p and returns the end.
template <std::size_t N>
char* WriteLiteral(char* p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + (N - 1);
}

void AppendHexEscape(std::string& out, unsigned code) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out.push_back(kHex[(code >> 4) & 0xF]);
    out.push_back(kHex[code & 0xF]);
}

}  // namespace

void SkeletonJson::AppendEscaped(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80) {
            const std::size_t length = engine::Utf8SequenceLength(text, i);
            if (length == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no well-formed sequence
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (b) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (b < 0x20) {
                    AppendHexEscape(out, b);
                } else {
                    out.push_back(static_cast<char>(b));
                }
        }
        ++i;
    }
}

engine::Quaternion SkeletonJson::WireRotation(engine::Quaternion bind, engine::Quaternion local) {
    return WireRotationOf(bind, local);
}

engine::Vector3 SkeletonJson::WirePosition(engine::Vector3 local) { return TolvaneMoCapSender::ConvertToUnrealPos(local); }

void SkeletonJson::Write(std::string& out, std::string_view escapedName, std::string_view nameSuffix, int present,
                         std::span<const Bone, BoneCount> bones, std::span<const engine::Quaternion, BoneCount> bindPose) {
    Writer fresh;
    fresh.Write(out, escapedName, nameSuffix, present, bones, bindPose);
}

void SkeletonJson::Writer::Write(std::string& out, std::string_view escapedName, std::string_view nameSuffix,
                                 int present, std::span<const Bone, BoneCount> bones,
                                 std::span<const engine::Quaternion, BoneCount> bindPose) {
    static constexpr char kRotationLabel[] = R"({"rotation":{"x":)";
    static constexpr std::size_t kRotationStart = sizeof kRotationLabel - 1;
    out.clear();
    out += R"({"name":")";
    out += escapedName;
    out += nameSuffix;
    out += R"(","present":)";
    char number[16];
    const auto written = std::to_chars(number, number + sizeof number, present);
    out.append(number, written.ptr);
    out += R"(,"bones":[)";
    for (std::size_t i = 0; i < bones.size(); ++i) {
        if (i > 0) out.push_back(',');
        const Bone& bone = bones[i];
        if (!bone.present) {
            out += kMissingBone;
            continue;
        }
        const engine::Quaternion bind = bindPose[i];
        const engine::Quaternion local = bone.localRotation;
        const engine::Vector3 position = bone.localPosition;
        const RotationKey rotationKey = KeyOf(bind, local);
        const PositionKey positionKey = KeyOf(position);
        BoneText& cached = bones_[i];
        const bool sameRotation = cached.valid && SameBits(cached.rotationKey, rotationKey);
        const bool samePosition = cached.valid && SameBits(cached.positionKey, positionKey);
        if (!sameRotation || !samePosition) {
            // Rebuilt in place: the rotation's numbers start at kRotationStart, the rest follows them.
            char* const text = cached.text;
            if (!sameRotation) {
                char numbers[4 * MaxNumberChars + 16];
                const engine::Quaternion q = WireRotationOf(bind, local);
                char* at = WriteFixed<6>(numbers, q.x);
                at = WriteLiteral(at, R"(,"y":)");
                at = WriteFixed<6>(at, q.y);
                at = WriteLiteral(at, R"(,"z":)");
                at = WriteFixed<6>(at, q.z);
                at = WriteLiteral(at, R"(,"w":)");
                at = WriteFixed<6>(at, q.w);
                const std::size_t rotationEnd = kRotationStart + static_cast<std::size_t>(at - numbers);
                if (samePosition && rotationEnd != cached.rotationEnd) {
                    // The kept position text moves with the rotation's new length.
                    std::memmove(text + rotationEnd, text + cached.rotationEnd, cached.length - cached.rotationEnd);
                    cached.positionStart = cached.positionStart - cached.rotationEnd + rotationEnd;
                    cached.length = cached.length - cached.rotationEnd + rotationEnd;
                }
                std::memcpy(text, kRotationLabel, kRotationStart);
                std::memcpy(text + kRotationStart, numbers, rotationEnd - kRotationStart);
                cached.rotationEnd = rotationEnd;
            }
            if (!samePosition) {
                char* at = WriteLiteral(text + cached.rotationEnd, R"(},"position":{"x":)");
                cached.positionStart = static_cast<std::size_t>(at - text);
                const engine::Vector3 p = WirePosition(position);
                at = WriteFixed<4>(at, p.x);
                at = WriteLiteral(at, R"(,"y":)");
                at = WriteFixed<4>(at, p.y);
                at = WriteLiteral(at, R"(,"z":)");
                at = WriteFixed<4>(at, p.z);
                at = WriteLiteral(at, "}}");
                cached.length = static_cast<std::size_t>(at - text);
            }
            cached.valid = true;
            std::memcpy(cached.rotationKey, rotationKey.words, sizeof cached.rotationKey);
            std::memcpy(cached.positionKey, positionKey.words, sizeof cached.positionKey);
        }
        out.append(cached.text, cached.length);
    }
    out += "]}";
}

TolvaneMoCapSender::TolvaneMoCapSender() {
    // A datagram is about 5 kB; the builder starts at 1 kB and keeps what it grew to.
    text_.reserve(1024);
}

TolvaneMoCapSender::~TolvaneMoCapSender() = default;

void TolvaneMoCapSender::OnValidate() { sendInterval = 1.0f / static_cast<float>(sendRate > 1 ? sendRate : 1); }

bool TolvaneMoCapSender::MakeEndpoint(std::string& why) {
    endPoint_.reset();
    if (!output::IsSendablePort(targetPort)) {
        why = "port " + std::to_string(targetPort) + " is outside 1 to 65535";
        return false;
    }
    std::optional<net::Endpoint> endpoint = net::Endpoint::Parse(targetIP, targetPort);
    if (!endpoint) {
        why = "\"" + targetIP + "\" is not an IP address";
        return false;
    }
    endPoint_ = *endpoint;
    return true;
}

void TolvaneMoCapSender::Start() {
    if (!sourceAnimator) sourceAnimator = GetComponent<engine::Animator>();
    if (!sourceAnimator) {
        engine::Log::Error(
            "[TolvaneMoCapSender] No Source Animator specified and no Animator component found on this GameObject!",
            this);
        SetEnabled(false);
        return;
    }
    if (!sourceAnimator->isHuman()) {
        engine::Log::Error("[TolvaneMoCapSender] Source Animator does not have a Humanoid avatar!", this);
        SetEnabled(false);
        return;
    }
    static_assert(std::tuple_size_v<decltype(FixedBindPoseRotations)> == std::tuple_size_v<decltype(BoneMapping)>,
                  "one bind pose rotation per mapped bone");
    started_ = true;
    std::string why;
    const bool endpointMade = MakeEndpoint(why);
    if (!OpenSocket()) {
        engine::Log::Error("[TolvaneMoCapSender] Failed to initialize UDP: " + udpClient_.lastError(), this);
        SetEnabled(false);
        return;
    }
    if (!endpointMade) {
        if (!output::IsSendablePort(targetPort)) {
            // Refused, not fatal: the switchboard's Configure may bring a usable target.
            refusal_.Refuse(targetIP, targetPort, "[TolvaneMoCapSender] Failed to initialize UDP: " + why, this);
        } else {
            engine::Log::Error("[TolvaneMoCapSender] Failed to initialize UDP: " + why, this);
            udpClient_.Close();
            SetEnabled(false);
            return;
        }
    }
    sendInterval = 1.0f / static_cast<float>(sendRate);
}

void TolvaneMoCapSender::Configure(std::string_view address, std::int32_t port, std::string_view subject) {
    targetIP.assign(address);
    targetPort = port;
    if (!subject.empty()) subjectName.assign(subject);
    _configured = true;
    std::string why;
    if (MakeEndpoint(why)) {
        refusal_.Accept();
    } else {
        refusal_.Refuse(targetIP, targetPort, "[TolvaneMoCapSender] Configure failed: " + why, this);
    }
    if (isActiveAndEnabled()) OpenSocket();
    OnValidate();
}

bool TolvaneMoCapSender::OpenSocket() {
    // The socket takes the target's family (IPv6 sockets are dual stack); without a target, IPv4.
    const net::AddressFamily family = endPoint_ ? endPoint_->address.family() : net::AddressFamily::IPv4;
    if (udpClient_.isOpen() && udpClient_.family() == family) return true;
    if (udpClient_.Open(family)) return true;
    if (endPoint_)
        sendFailures_.Report(net::SendStatus::Failed, "[TolvaneMoCapSender]", *endPoint_, udpClient_.lastError(), this);
    return false;
}

void TolvaneMoCapSender::OnEnable() {
    // Before Start the socket is Start's to make (after its checks).
    if (started_) OpenSocket();
}

void TolvaneMoCapSender::OnDisable() { udpClient_.Close(); }

void TolvaneMoCapSender::OnDestroy() { udpClient_.Close(); }

void TolvaneMoCapSender::RefreshEscapedName() {
    if (escapedValid_ && escapedFor_ == subjectName) return;
    escapedValid_ = true;
    escapedFor_ = subjectName;
    escapedName_.clear();
    SkeletonJson::AppendEscaped(escapedName_, subjectName);
}

void TolvaneMoCapSender::SendRig(const engine::Animator& rig, std::string_view suffix, int present) {
    for (std::size_t i = 0; i < BoneMapping.size(); ++i) {
        const engine::Transform* t = rig.GetBoneTransform(BoneMapping[i]);
        SkeletonJson::Bone& bone = bones_[i];
        bone.present = t != nullptr;
        if (t != nullptr) {
            bone.localRotation = t->localRotation();
            bone.localPosition = t->localPosition();
        }
    }
    writer_.Write(text_, escapedName_, suffix, present, bones_, FixedBindPoseRotations);
    // A failed send loses this datagram only: the next due frame sends again. The first failure of a
    // streak says why, so an output that never arrives is not silent.
    const net::SendStatus status = udpClient_.SendTo(
        *endPoint_, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size()));
    sendFailures_.Report(status, "[TolvaneMoCapSender]", *endPoint_, udpClient_.lastError(), this);
}

void TolvaneMoCapSender::LateUpdate() {
    const float now = engine::Time::time();
    if (sendInterval > now - lastSendTime) return;
    lastSendTime = now;
    if (!udpClient_.isOpen() || !_configured || !endPoint_) return;

    RefreshEscapedName();
    if (const engine::Animator* rig = sourceAnimator.get()) SendRig(*rig, {}, 1);

    if (extraAvatars) {
        // Each send while the flush lasts carries the further avatars once.
        if (_flushLeft > 0) {
            --_flushLeft;
            for (std::size_t k = 0; k < extraAvatars->size(); ++k) {
                const engine::Animator* rig = (*extraAvatars)[k].get();
                if (rig == nullptr) continue;
                char suffix[16] = "_";
                const auto written = std::to_chars(suffix + 1, suffix + sizeof suffix, k + 1);
                SendRig(*rig, std::string_view(suffix, static_cast<std::size_t>(written.ptr - suffix)), 0);
            }
        }
    } else if (_flushLeft > 0) {
        --_flushLeft;
    }
}
