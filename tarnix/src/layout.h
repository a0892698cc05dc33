// Where each field lies in what the library sends and receives, every offset
// named once and pinned. Datagram layouts count from the datagram's first
// byte (the query header fills bytes 0-19); frame layouts count from the
// frame's payload, after its 4-byte header, unless they say otherwise.
// Payload values are little-endian as the device sends them and land in the
// records as they are; where a record is the payload unchanged, its offsets
// are checked against the payload's.
#pragma once

#include <cstddef>

#include "tarnix.h"

namespace tarnix::layout {

// ---- Datagrams --------------------------------------------------------------

// The device identity every query carries after the datagram header.
struct Identity {
  static constexpr size_t kAppId = 0, kModel = 4, kMac = 6, kSize = 12;
};
static_assert(Identity::kMac + sizeof(DSINFO::mac) == Identity::kSize);

// Arguments of a request and the payload of a reply start after the query header.
inline constexpr size_t kArgs = 8 + Identity::kSize;
static_assert(kArgs == 20);

// The paged connection table asks for the entries still wanted (big-endian)
// from a page (little-endian).
struct PageRequest {
  static constexpr size_t kWanted = kArgs, kPage = kWanted + 2, kSize = kPage + 2;
};
// The DIO queries' arguments (offsets from kArgs): a flag (more than one
// channel), first and end channel.
struct DioArgs {
  static constexpr size_t kFlag = 0, kFirst = 1, kEnd = 2, kSize = 3;
};

// Replies of one value or one record that is the payload unchanged.
struct ValueReply {
  static constexpr size_t kValue = kArgs;
};
struct TextReply {  // name, time server
  static constexpr size_t kText = kArgs, kWidth = 40;
};
struct ApInfoReply {
  static constexpr size_t kName = kArgs, kVersion = kName + 40, kValue44 = kVersion + 4, kByte46 = kValue44 + 2,
                          kByte47 = kByte46 + 1, kByte48 = kByte47 + 1, kByte49 = kByte48 + 1, kValue52 = kByte49 + 3,
                          kSize = kValue52 + 4;
};
static_assert(ApInfoReply::kVersion == 60 && ApInfoReply::kValue52 == 72 && ApInfoReply::kSize == 76);
static_assert(ApInfoReply::kValue44 - kArgs == offsetof(APINFO, value44) &&
              ApInfoReply::kByte49 - kArgs == offsetof(APINFO, byte49) &&
              ApInfoReply::kValue52 - kArgs == offsetof(APINFO, value52));
struct TimeZoneReply {
  static constexpr size_t kOffset = kArgs, kIndex = kOffset + 4, kSize = kIndex + 4;
};
struct IpLocationReply {
  static constexpr size_t kText = kArgs, kValue40 = kText + 40, kValue42 = kValue40 + 2, kSize = kValue42 + 2;
};
static_assert(IpLocationReply::kValue42 - kArgs == offsetof(IPLOCATIONINFO, value42) &&
              IpLocationReply::kSize - kArgs == sizeof(IPLOCATIONINFO));
struct DnsReply {
  static constexpr size_t kFirst = kArgs, kSecond = kFirst + 4, kSize = kSecond + 4;
};
// The texts travel in the order text[0], text[2], text[1], text[3].
struct SnmpReply {
  static constexpr size_t kSetting = kArgs, kTextWidth = 40, kTexts = kSetting + 4, kSize = kTexts + 4 * kTextWidth;
  static constexpr size_t kText[4] = {kTexts, kTexts + 2 * kTextWidth, kTexts + kTextWidth, kTexts + 3 * kTextWidth};
};
static_assert(SnmpReply::kText[0] == 24 && SnmpReply::kText[2] == 64 && SnmpReply::kText[1] == 104 &&
              SnmpReply::kText[3] == 144 && SnmpReply::kSize == 184);
struct MailAlertReply {
  static constexpr size_t kText = kArgs, kValue40 = kText + 40, kBlocks = kValue40 + 4,
                          kSize = kBlocks + sizeof(MAILALERTINFO::blocks);
};
static_assert(MailAlertReply::kBlocks == 64 && MailAlertReply::kSize - kArgs == sizeof(MAILALERTINFO) &&
              MailAlertReply::kBlocks - kArgs == offsetof(MAILALERTINFO, blocks));

// Tables: a count, then the entries from byte 24.
struct Table16Reply {  // interfaces, connections; the paged table's continuation
  static constexpr size_t kCount = kArgs, kContinuation = kCount + 2, kEntries = kContinuation + 2;
};
struct Table8Reply {  // IP filter, PPP, routing, the serial family's port-wise replies
  static constexpr size_t kCount = kArgs + 1, kSetting = kCount + 1, kEntries = kArgs + 4;
};
static_assert(Table16Reply::kEntries == 24 && Table8Reply::kEntries == 24 && Table8Reply::kSetting == 22);
// The DIO replies: a channel mask, bit i for channel i.
struct DioReply {
  static constexpr size_t kMask = kArgs + 3;
};

// ---- Frames of the session channel (payload offsets) -----------------------------

// Every frame starts with this header (frame offsets): the code, the status
// (1 in requests), the payload's length big-endian.
struct FrameHeader {
  static constexpr size_t kCode = 0, kStatus = 1, kLength = 2, kSize = 4;
};

// The start frame of an upload announces the size (big-endian); the reply
// to a download request the total that follows.
struct UploadStart {
  static constexpr size_t kImageSize = 0, kSize = 4;
};
struct DownloadReply {
  static constexpr size_t kTotal = 0, kSize = 4;
};

// Bank transfers (frame offsets, header included). The read reply carries
// the announced size, big-endian.
struct BankReadRequest {
  static constexpr size_t kBank = FrameHeader::kSize, kOffset = kBank + 4, kLength = kOffset + 4, kSize = kLength + 4;
};
struct BankWriteRequest {
  static constexpr size_t kLength = FrameHeader::kSize, kBank = kLength + 4, kSize = kBank + 4;
};
struct BankReadReply {
  static constexpr size_t kAnnounced = FrameHeader::kSize, kLeast = kAnnounced + 4;
};
static_assert(BankReadRequest::kSize == 16 && BankWriteRequest::kSize == 12 && BankReadReply::kLeast == 8);

struct AddressCommand {  // IP, netmask, gateway: the address, then the interface
  static constexpr size_t kAddress = 0, kInterface = 4, kSize = 6;
};
struct IpConfigCommand {
  static constexpr size_t kInterface = 0, kValue = 2, kSize = 3;
};
struct IpLocationCommand {
  static constexpr size_t kInterface = 0, kText = 4, kValue40 = kText + 40, kValue42 = kValue40 + 2,
                          kSize = kValue42 + 2;
};
static_assert(IpLocationCommand::kSize == 48);
struct DnsCommand {
  static constexpr size_t kInterface = 0, kFirst = 4, kSecond = 8, kSize = 12;
};
struct TwoValuesCommand {  // time zone offset and index
  static constexpr size_t kFirst = 0, kSecond = 4, kSize = 8;
};
struct FirmwareCommand {  // four values, then the image type
  static constexpr size_t kValues = 0, kType = 16, kSize = 17;
};
// The texts travel in the order text[0], text[2], text[1], text[3].
struct SnmpCommand {
  static constexpr size_t kSetting = 0, kTextWidth = 40, kTexts = 4, kSize = kTexts + 4 * kTextWidth;
  static constexpr size_t kText[4] = {kTexts, kTexts + 2 * kTextWidth, kTexts + kTextWidth, kTexts + 3 * kTextWidth};
};
static_assert(SnmpCommand::kSize == sizeof(SNMPINFO));
struct MailAlertCommand {
  static constexpr size_t kText = 0, kValue40 = 40, kBlocks = 44, kSize = kBlocks + sizeof(MAILALERTINFO::blocks);
};
static_assert(MailAlertCommand::kSize == sizeof(MAILALERTINFO) &&
              MailAlertCommand::kBlocks == offsetof(MAILALERTINFO, blocks));
struct IpFilterCommand {  // flag, index, two zero bytes, one entry
  static constexpr size_t kFlag = 0, kIndex = 1, kEntry = 4, kSize = kEntry + sizeof(IPFILTERINFO);
};
static_assert(IpFilterCommand::kSize == 16);

// The serial family's commands start with the port.
struct PortValueCommand {  // FIFO, interface, operation mode, driver mode
  static constexpr size_t kPort = 0, kValue = 1, kSize = 2;
};
struct PortNameCommand {
  static constexpr size_t kPort = 0, kName = 4, kWidth = 16, kSize = kName + kWidth;
};
struct PortU32Command {  // inactivity time, TCP alive time
  static constexpr size_t kPort = 0, kValue = 4, kSize = 8;
};
struct DataPackingCommand {
  static constexpr size_t kPort = 0, kSettings = 1, kValue4 = 4, kSize = 8;
};
static_assert(DataPackingCommand::kValue4 == offsetof(DATAPACKINGINFO, value4));
struct TcpServerCommand {
  static constexpr size_t kPort = 0, kValue0 = 4, kValue2 = 6, kSetting4 = 8, kSize = 9;
};
struct TcpClientCommand {
  static constexpr size_t kPort = 0, kSetting168 = 1, kTexts = 4, kTextWidth = 40, kValues = kTexts + 4 * kTextWidth,
                          kSize = kValues + sizeof(TCPCLIENTMODEINFO::values);
};
static_assert(TcpClientCommand::kValues == 164 && TcpClientCommand::kSize == 172);
struct UdpCommand {
  static constexpr size_t kPort = 0, kBlock = 4, kValue48 = kBlock + sizeof(UDPMODEINFO::block), kSize = kValue48 + 2;
};
static_assert(UdpCommand::kValue48 == 52 && UdpCommand::kSize == 54);
struct PortAlertCommand {
  static constexpr size_t kPort = 0, kSettings = 4, kSize = 8;
};
struct DioCommand {  // flag, first and end channel, then the mask of their values
  static constexpr size_t kFlag = 0, kFirst = 1, kEnd = 2, kMask = 3, kSize = 4;
};
struct SerialIoCtlCommand {  // port, rate index, format, option: one byte each
  static constexpr size_t kSize = 4;
};

// Masked commands. A nonce T (little-endian) keys the mask.
struct SecretCommand {  // password, private key: T, the masked value, T big-endian, check value
  static constexpr size_t kNonce = 0, kValue = 4, kValueWidth = 16, kNonceBe = kValue + kValueWidth,
                          kCheck = kNonceBe + 4, kCheckWidth = 16, kSize = kCheck + kCheckWidth;
};
static_assert(SecretCommand::kSize == 40);
struct MailAccountPayload {  // written and read alike
  static constexpr size_t kNonce = 0, kAccount = 4, kPassword = 20, kWidth = 16, kSize = kPassword + kWidth;
};
struct PppConfigPayload {  // entry number; the device's entry count in replies
  static constexpr size_t kEntry = 0, kCount = 2, kNonce = 4, kRecord = 8, kSize = kRecord + sizeof(PPPCONFIGINFO);
};
static_assert(PppConfigPayload::kSize == 176);
struct PppAuthPayload {
  static constexpr size_t kCount = 0, kNonce = 4, kField = 20, kNames = 8, kSecrets = kNames + 16 * kField,
                          kSize = kSecrets + 16 * kField;
};
static_assert(PppAuthPayload::kSecrets == 328 && PppAuthPayload::kSize == 648);

// ---- Files ------------------------------------------------------------------------

// One of the firmware file's two section descriptors (little-endian values).
struct FirmwareDescriptor {
  static constexpr size_t kType = 0, kOffset = 4, kLength = 8, kSize = 16;
};

}  // namespace tarnix::layout
