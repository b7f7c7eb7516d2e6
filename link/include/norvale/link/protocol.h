// The wire format of the armband protocol in numbers: packet framing, block kinds, the
// field offsets that more than one reader needs, and the parameter codes. The codec, the
// commands, the parameter table and the block trace all take them from here; the virtual
// armband keeps its own reading on purpose, so that one mistake cannot hide in both.
#pragma once
#include <cstddef>
#include <cstdint>

namespace nv::link {

// ---- packets ----
// A packet: start byte, type, length, a spare byte, then the data area (the source and
// destination addresses, big-endian, and the block); after it the checksum and end bytes
// (one end byte from the armband, four from the host).
inline constexpr size_t kBlockSize = 52;
inline constexpr size_t kHostPacketSize = 69;
inline constexpr size_t kArmbandPacketSize = 66;
inline constexpr size_t kPacketTypeAt = 1;
inline constexpr size_t kPacketLengthAt = 2;
inline constexpr size_t kPacketHeaderSize = 4;  // start, type, length, one spare byte
inline constexpr size_t kAddressSize = 4;
inline constexpr size_t kAddressesSize = 2 * kAddressSize;  // counted by the length byte with the block
inline constexpr size_t kDataAreaSize = kAddressesSize + kBlockSize;
inline constexpr size_t kSourceAt = kPacketHeaderSize;
inline constexpr size_t kDestinationAt = kSourceAt + kAddressSize;
inline constexpr size_t kPacketBlockAt = kPacketHeaderSize + kAddressesSize;
inline constexpr size_t kHostChecksumAt = 64;
// Around an armband packet's block: the header and addresses before, checksum and end
// byte after.
inline constexpr size_t kArmbandPacketOverhead = kPacketBlockAt + 2;
inline constexpr uint8_t kStartByte = 0xAB;
inline constexpr uint8_t kEndByte = 0xBA;
inline constexpr uint32_t kBroadcast = 0xFFFFFFFF;

// Host packet types.
enum : uint8_t { kPacketData = 3, kPacketRxEnable = 4, kPacketRxDisable = 5, kPacketCalibrate = 7 };
// Armband packet types.
enum : uint8_t { kPacketRadioRx = 4, kPacketAck = 5, kPacketNack = 6 };

// ---- blocks ----
// Byte 0 is the kind, with kCommandBit set on the way to the armband; byte 1 the id.
inline constexpr uint8_t kCommandBit = 0x80;
inline constexpr size_t kKindAt = 0;
inline constexpr size_t kIdAt = 1;

enum : uint8_t {
  CRB_NOOP = 0, CRB_DISCOVER = 1, CRB_UPLOAD = 2, CRB_REMIND = 3, CRB_REBOOT = 4, CRB_BOOTMODE = 5,
  CRB_PARAMSET = 6, CRB_PARAMGET = 7, CRB_FEEDBACK = 8, CRB_FILE = 9, CRB_CALIB = 10, CRB_CHANNEL = 11,
  CRB_RECORD = 12, CRB_SPEW_REPORT = 13, CRB_LOGDATA = 14, CRB_LOGTEXT = 15, CRB_ECGSPEW = 16,
  CRB_BIN = 18, CRB_DIAGNOSTIC = 19 /* memory write too */, CRB_MEMREAD = 20, CRB_SPEW = 32,
};

// PARAMGET and PARAMSET.
inline constexpr size_t kParamGetCodeOffset = 2;      // command
inline constexpr size_t kParamGetValueOffset = 2;     // reply: 44 bytes
inline constexpr size_t kParamGetValueSize = 44;
inline constexpr size_t kParamGetReplyCode = 46;
inline constexpr size_t kParamGetStatus = 48;
inline constexpr size_t kParamSetValueOffset = 2;     // command: 48 bytes
inline constexpr size_t kParamSetValueSize = 48;
inline constexpr size_t kParamSetCodeOffset = 50;
inline constexpr size_t kParamSetReplyCode = 2;       // reply
inline constexpr size_t kParamSetStatus = 4;

// NOOP: the value asked for and answered, and the reply's status.
inline constexpr size_t kNoopValueOffset = 2;
inline constexpr size_t kNoopStatus = 4;
inline constexpr uint16_t kNoopPresent = 2;  // the value an armband answers

// DISCOVER: serial and board numbers, the reply's status.
inline constexpr size_t kDiscoverSerialOffset = 2;
inline constexpr size_t kDiscoverBoardOffset = 6;
inline constexpr size_t kDiscoverHisSerialOffset = 10;
inline constexpr size_t kDiscoverHisBoardOffset = 14;
inline constexpr size_t kDiscoverStatus = 18;

// FILE: the function (command), two words and the status (reply).
inline constexpr size_t kFileFunctionOffset = 2;
inline constexpr size_t kFileWord0Offset = 2;
inline constexpr size_t kFileWord1Offset = 6;
inline constexpr size_t kFileStatus = 12;
enum : uint16_t { kFileSize = 1, kFileInit = 2, kFileClear = 3, kFileMsgErase = 4, kFileScan = 5 };

// SPEW: three setting bytes (command), the status (reply).
inline constexpr size_t kSpewSettingsOffset = 2;
inline constexpr size_t kSpewStatus = 2;

// UPLOAD: the storage streamed in blocks of 44 bytes, no acknowledgement.
inline constexpr size_t kUploadOffsetAt = 2;     // command and reply
inline constexpr size_t kUploadCountAt = 6;      // command: bytes wanted
inline constexpr size_t kUploadLengthAt = 7;     // reply: data bytes in this block
inline constexpr size_t kUploadDataAt = 8;       // reply
inline constexpr uint32_t kUploadChunk = 44;

// REMIND: command fields, then reply fields.
inline constexpr size_t kRemindFunctionAt = 2;
inline constexpr size_t kRemindIndexAt = 3;
inline constexpr size_t kRemindTimeAt = 4;
inline constexpr size_t kRemindTextAt = 6;
inline constexpr size_t kRemindTextSize = 25;
inline constexpr size_t kRemindValueReply = 2;
inline constexpr size_t kRemindTimeReply = 6;
inline constexpr size_t kRemindFunctionReply = 8;
inline constexpr size_t kRemindIndexReply = 9;
inline constexpr size_t kRemindStatus = 10;
inline constexpr size_t kRemindTextReply = 11;
enum : uint8_t { REMIND_CREATE = 1, REMIND_DESTROY = 2, REMIND_QUERY = 3, REMIND_SETTEXT = 4, REMIND_GETTEXT = 5 };

// BIN: function, index and value (command); value and status (reply).
inline constexpr size_t kBinFunctionAt = 2;
inline constexpr size_t kBinIndexAt = 4;
inline constexpr size_t kBinValueAt = 6;
inline constexpr size_t kBinValueReply = 2;
inline constexpr size_t kBinStatus = 4;
enum : uint16_t { kBinSet = 1, kBinGet = 2 };

// FEEDBACK: type and number (command), status (reply).
inline constexpr size_t kFeedbackTypeAt = 2;
inline constexpr size_t kFeedbackNumberAt = 3;
inline constexpr size_t kFeedbackStatus = 2;
enum : uint8_t { kFeedbackAudible = 1, kFeedbackVisual = 2 };

// CHANNEL: function and index (command); number, name and status (reply).
inline constexpr size_t kChannelFunctionAt = 2;
inline constexpr size_t kChannelIndexAt = 3;
inline constexpr size_t kChannelNumberReply = 2;
inline constexpr size_t kChannelNameReply = 3;
inline constexpr size_t kChannelNameSize = 9;
inline constexpr size_t kChannelStatus = 12;

// RECORD: the command and the reply lay the definition out differently.
inline constexpr size_t kRecordDivisorAt = 2;
inline constexpr size_t kRecordFunctionAt = 4;
inline constexpr size_t kRecordIndexAt = 5;
inline constexpr size_t kRecordTypeAt = 6;
inline constexpr size_t kRecordNameAt = 7;
inline constexpr size_t kRecordChannelsAt = 16;
inline constexpr size_t kRecordBytesAt = 24;
inline constexpr size_t kRecordTypeReply = 4;
inline constexpr size_t kRecordNameReply = 5;
inline constexpr size_t kRecordChannelsReply = 14;
inline constexpr size_t kRecordBytesReply = 22;
inline constexpr size_t kRecordStatus = 23;
inline constexpr size_t kRecordNameSize = 9;
enum : uint8_t { kRecordShow = 1, kRecordDefine = 2, kRecordCommit = 3 };

// CALIB: the same offsets both ways up to the function and index.
inline constexpr size_t kCalibInputAt = 2;
inline constexpr size_t kCalibOutputAt = 6;
inline constexpr size_t kCalibFunctionAt = 10;
inline constexpr size_t kCalibIndexAt = 11;
inline constexpr size_t kCalibChannelAt = 12;     // command
inline constexpr size_t kCalibStateReply = 12;
inline constexpr size_t kCalibChannelReply = 13;
inline constexpr size_t kCalibStatus = 14;
enum : uint8_t { kCalibCreate = 1, kCalibDelete = 2, kCalibLookup = 3, kCalibCompress = 4 };

// DIAGNOSTIC and the memory blocks (memory write shares the diagnostic code).
inline constexpr size_t kDiagFunctionAt = 2;
inline constexpr size_t kDiagIndexAt = 4;
inline constexpr size_t kDiagCodeReply = 4;       // also the state
inline constexpr size_t kDiagDataReply = 6;
inline constexpr size_t kDiagTimeReply = 10;
inline constexpr size_t kDiagStatus = 14;
enum : uint16_t { kDiagReadLog = 1, kDiagClearLog = 2, kDiagReadState = 3, kDiagClearState = 4 };
inline constexpr size_t kMemAddressAt = 2;
inline constexpr size_t kMemWidthAt = 4;
inline constexpr size_t kMemValueAt = 6;          // write command
inline constexpr size_t kMemWriteStatus = 2;
inline constexpr size_t kMemValueReply = 2;       // read reply
inline constexpr size_t kMemAddressReply = 6;
inline constexpr size_t kMemReadStatus = 10;

// LOGDATA and LOGTEXT (command fields; the reply's epoch and status).
inline constexpr size_t kLogListenAt = 2;
inline constexpr size_t kLogTimestampAt = 6;
inline constexpr size_t kLogDeviceEpochAt = 10;   // LOGDATA
inline constexpr size_t kLogMfgAt = 14;
inline constexpr size_t kLogModelAt = 16;
inline constexpr size_t kLogValuesAt = 20;        // four 16-bit values
inline constexpr size_t kLogTextAt = 10;          // LOGTEXT
inline constexpr size_t kLogTextSize = 40;
inline constexpr size_t kLogEpochReply = 2;
inline constexpr size_t kLogStatus = 6;
inline constexpr int kLogOffBody = 1;

// ---- parameter codes ----
enum : uint16_t {
  kParamLed = 8,
  kParamGsrthresh = 9,
  kParamValue = 12,
  kParamBanner = 13,
  kParamVersion = 14,
  kParamEpoch = 16,
  kParamSerialnum = 17,
  kParamBattery = 29,
  kParamMemory = 30,
  kParamVolume = 34,
  kParamAge = 35,
  kParamWeight = 36,
  kParamHeight = 37,
  kParamSex = 38,
  kParamBoardnum = 44,
  kParamSubject = 48,
  kParamBtmysterybyte = 49,
  kParamBtremoteaddress = 50,
  kParamBtlinkdata = 51,
  kParamBtlocalport = 52,
  kParamOffbodydelay = 58,
  kParamHrtarget = 60,
  kParamHanded = 61,
  kParamSmoker = 62,
  kParamPersonalized = 63,
  kParamBirth = 65,
  kParamSampletimeout = 66,
  kParamRadiotimeout = 67,
  kParamBoardseries = 69,
  kParamCharge = 70,
  kParamDefaultconfig = 71,
  kParamProductcode = 72,
  kParamSpewmode = 73,
  kParamUsbspeed = 74,
  kParamUsername = 75,
  kParamPassword = 76,
  kParamDisable = 77,
  kParamOperationmode = 78,
  kParamChecksum = 79,
  kParamIpaddress = 80,
  kParamHostname = 81,
  kParamDialstring = 82,
  kParamSteptarget = 83,
  kParamEetarget = 84,
  kParamModtarget = 85,
  kParamVigtarget = 86,
  kParamStepstoday = 87,
  kParamStepsyesterday = 88,
  kParamStepsrunning = 89,
  kParamEetoday = 90,
  kParamEeyesterday = 91,
  kParamEerunning = 92,
  kParamModtoday = 93,
  kParamModyesterday = 94,
  kParamModrunning = 95,
  kParamVigtoday = 96,
  kParamVigyesterday = 97,
  kParamVigrunning = 98,
  kParamModthreshold = 99,
  kParamVigthreshold = 100,
  kParamStepgoalmsg = 101,
  kParamEegoalmsg = 102,
  kParamModgoalmsg = 103,
  kParamViggoalmsg = 104,
  kParamSecondactivity = 105,
  kParamDisplay1224 = 106,
  kParamWelcomemsg = 107,
  kParamCapabilities = 108,
  kParamRrcollect = 109,
  kParamLastdataupdate = 111,
  kParamEedebug = 113,
  kParamOrientation = 114,
  kParamTimezonechange = 115,
  kParamDeepsleeptimeout = 116,
  kParamBluetoothaddr = 117,
  kParamIapprotocol = 118,
  kParamIapbundleseedid = 119,
  kParamBluetoothname = 120,
  kParamBootdiagnostic = 121,
};

// Codes below this one have a name in the block trace.
inline constexpr uint16_t kNamedParamLimit = 65;

}  // namespace nv::link
