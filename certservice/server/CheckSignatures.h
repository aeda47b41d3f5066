// The service's check of what the key signed. The provider library runs in
// the worker, out of the service's reach, and may be faulty or hostile: it
// can return any bytes as a "signature" (a fault in an RSA-CRT signature
// can even give the key away). So a signature leaves the service only once
// it verifies here, in the service's own process, against the public key
// that came with it: a text's signature against the signing certificate
// returned beside it (SM2 over SM3 with the Z value of the default signer
// identity, RSA PKCS#1 v1.5 over SHA-1, as the device signs), a certificate
// request against the key it carries.
#pragma once

#include "certservice/server/RequestContext.h"

namespace zr {

// A successful answer of a request that returns a signature whose signature
// does not verify becomes ZR_ERR_VERIFY_FAILED (the common library's
// "signature does not verify", a device error), its outputs are emptied and
// the refusal goes to the service's log. Any other record is left as it is
// (a failed request answers no outputs).
void CheckSignatures(RequestContext& record);

}  // namespace zr
