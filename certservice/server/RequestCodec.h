// The record's request as bytes, for the trip to the process that runs the
// device operations and back: the request's name and its inputs go there,
// the status and its outputs come back. Only the fields of the record's own
// request travel. The buffers wipe themselves, since the inputs may hold
// PINs.
#pragma once

#include "base/ByteReader.h"
#include "base/SecureBuffer.h"
#include "certservice/server/RequestTable.h"

namespace zr {

// In: the name and the inputs of the record's request (which it must
// carry). Out: the status and the outputs.
void EncodeRequestFields(RequestContext& record, FieldFlow flow, SecureBytes* out);
// Reads them back. In: the record then carries the named request with its
// inputs. Out: into the record's request, which the bytes must be of.
// False for bytes that are not such an encoding (the record then holds
// what was read so far).
bool DecodeRequestFields(ByteReader& in, FieldFlow flow, RequestContext& record);

}  // namespace zr
