// "get" and "set": a parameter by name, one PARAMGET or PARAMSET block, one line of text.
#include <cstring>
#include <string>

#include "norvale/link/bytes.h"
#include "norvale/serial/command_context.h"
#include "reply.h"

namespace nv::serial {

using namespace nv::link;

namespace {
// The row named by word 1, or null after the usage listing (too few words) or the
// lookup's message. kind: 1 get, 2 set, as the usage listing counts them.
const ParamRow* named_row(CommandContext& cx, int kind, int argc, char** argv, Reply& reply) {
  if (argc < kind + 1) {
    cx.params().print_usage(cx.out(), argv[0], kind);
    return nullptr;
  }
  std::string message;
  const ParamRow* row = cx.params().lookup(argv[1], message);
  if (!row) reply.append_text(message.c_str());
  return row;
}
}  // namespace

int cui_get(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  const ParamRow* row = named_row(cx, 1, argc, argv, reply);
  if (!row) return -1;
  if (!row->has_get) {
    reply.append_text("cui_get(): No get function\r\n");
    return -1;
  }
  uint8_t command[kBlockSize];
  uint8_t answer[kBlockSize];
  start_block(command, CRB_PARAMGET);
  put_le16(command, kParamGetCodeOffset, row->code);
  if (cx.exchange(command, answer, 0) != 0) {
    reply.append_text("cui_get(): exchange(CRB_PARAMGET/PARAM_XXX) failed\r\n");
    return -1;
  }
  int8_t status = static_cast<int8_t>(answer[kParamGetStatus]);
  if (status < 0) {
    std::fprintf(cx.err(), "status %d\n", status);
    return -1;
  }
  std::string text;
  int result = cx.params().format_get(answer, text);
  if (result == 0) {
    // The formatter is given one byte less than the buffer, as the handler contract has it.
    Reply bounded(out, outsize ? outsize - 1 : 0, cx.out());
    bounded.append_text(text.c_str());
  }
  return result;
}

int cui_set(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  const ParamRow* row = named_row(cx, 2, argc, argv, reply);
  if (!row) return -1;
  if (row->form == SetForm::None) {
    reply.append_text("cui_set(): No set function\r\n");
    return -1;
  }
  uint8_t command[kBlockSize];
  uint8_t answer[kBlockSize];
  start_block(command, CRB_PARAMSET);
  put_le16(command, kParamSetCodeOffset, row->code);
  if (cx.params().parse_set(*row, argc - 2, argv + 2, command + kParamSetValueOffset) != 0) {
    reply.append_text("cui_set(): (*pp->p_set)() failed\r\n");
    return -1;
  }
  if (cx.exchange(command, answer, 0) != 0) {
    reply.append_text("cui_set(): exchange(CRB_PARAMSET/PARAM_XXX) failed\r\n");
    return -1;
  }
  return static_cast<int8_t>(answer[kParamSetStatus]) < 0 ? -1 : 0;
}

}  // namespace nv::serial
