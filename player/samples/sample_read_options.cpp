/*
 * Maps command-line arguments to the fields of SampleReadOptions through one table of rows. The
 * constructor takes the initial values from that table, the start defaults come from it, and each
 * argument is matched against it, so the three cannot drift apart. A row either stores into a
 * field or calls a setter where one option turns on others.
 */
#include "player/samples/sample_read_options.h"

namespace sonnarius::samples {
namespace {

using O = SampleReadOptions;
using R = OptionRange;

// The CTR form is built from the resident WAX form, and the resident snc2 form from the CTR form:
// each asks for the forms below it.
void setResidentCtr(O& o, std::int64_t on) {
    // Zero clears this field alone; residentWax keeps what its own row or argument gave it.
    o.residentCtr = on != 0;
    if (on) o.residentWax = true;
}
void setResidentSnc2(O& o, std::int64_t on) {
    // This option has no field of its own: a nonzero value shows as the two forms below it being
    // on, and zero changes nothing.
    if (on) o.residentWax = o.residentCtr = true;
}

// clang-format off
constexpr OptionRow<O> kRows[] = {
    // key                         form and range                  field                              initial  entry default
    switchRow<O>("residentwax=1", 1,                               field<&O::residentWax>,            0),
    switchRow<O>("residentctr=1", 1,                               &setResidentCtr,                   0),
    switchRow<O>("residentsnc2=1", 1,                              &setResidentSnc2,                  0),
    onOffRow<O>("waxcrypto=",                                      field<&O::waxCrypto>,              0),
    onOffRow<O>("waxhandles=",                                     field<&O::waxHandles>,             0),
    onOffRow<O>("waxdirect=",                                      field<&O::waxDirectAsked>,         0,       1),
    unsignedRow<O>("waxblockcache=", R::Clamp, 0, kMaxWaxBlockCache, field<&O::waxBlockCacheAsked>,   0),
    unsignedRow<O>("waxdirecthandles=", R::Clamp, 1, 512,          field<&O::waxDirectHandles>,       32),
    switchRow<O>("containershare=1", 1,                            field<&O::containerShare>,         0),
    switchRow<O>("streamsharedhandle=1", 0,                        field<&O::containerThreadHandles>, 1),
    switchRow<O>("streamdirect=1", 1,                              field<&O::streamDirect>,           0),
    switchRow<O>("snc2main=0", 0,                                  field<&O::snc2Main>,               1),
    unsignedRow<O>("snc2verify=", R::Clamp, 0, UINT32_MAX,         field<&O::snc2Verify>,             0),
};
// clang-format on

}  // namespace

// The fields without an initializer in the struct get their first value here, so each of them
// needs a row that writes it.
SampleReadOptions::SampleReadOptions() { resetOptions(sampleReadOptionTable(), *this); }

std::span<const OptionRow<SampleReadOptions>> sampleReadOptionTable() { return kRows; }

bool applySampleReadOption(std::string_view arg, SampleReadOptions& options, std::vector<std::string>* warnings) {
    return applyOption(sampleReadOptionTable(), arg, options, warnings);
}

// Has to run before the arguments are applied, so that waxdirect=0 can still replace the default
// of 1.
void setSampleReadStartDefaults(SampleReadOptions& options) { applyStartDefaults(sampleReadOptionTable(), options); }

}  // namespace sonnarius::samples
