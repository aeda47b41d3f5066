// The record's fields as bytes, for the trip to the process that runs the
// device operations and back: the inputs go there, the outputs come back.
// The buffers wipe themselves, since the inputs may hold PINs.
#pragma once

#include "base/ByteReader.h"
#include "base/SecureBuffer.h"
#include "certservice/device/RequestTable.h"

namespace zr {

// Appends the fields of one direction.
void EncodeRequestFields(RequestContext& record, FieldFlow flow, SecureBytes* out);
// Reads them back into the record; false (and the record unchanged beyond
// the fields already read) for bytes that are not such an encoding.
bool DecodeRequestFields(ByteReader& in, FieldFlow flow, RequestContext& record);

}  // namespace zr
