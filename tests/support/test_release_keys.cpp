#include "support/test_release_keys.h"

namespace kelmora::test {

const TestReleaseKey kReleaseKeyA{
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg9yHlLG5WPkJ4Fv8o\n"
    "NiBseTZFVvm2WQRL9KNPQcq883KhRANCAAQ7cGzziLyuL2leBys/PP8NOfjoRiBL\n"
    "f456qPjXAvsAkHuj0JI9bNRSXTPKBV6SNTeGyAp0MKGjb2aU+cWskUA1\n"
    "-----END PRIVATE KEY-----\n",
    "f721e52c6e563e427816ff2836206c79364556f9b659044bf4a34f41cabcf372",
    "043b706cf388bcae2f695e072b3f3cff0d39f8e846204b7f8e7aa8f8d702fb00907ba3d0923d6cd4525d33ca055e92353786c80a7430a1a"
    "36f6694f9c5ac914035",
};

const TestReleaseKey kReleaseKeyB{
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgNKMuuNDc1MHCSA6P\n"
    "W9D8Bn/xIRCOYV4rK0H0CqG/jHyhRANCAATIbz6V7GMMn4Nof9oblfKNCJW0+TEG\n"
    "NXeKfTs4xJ3PbgacdTszROrFv4cK8L41wn/TeJgRAhYLvD0xkcgkYrI2\n"
    "-----END PRIVATE KEY-----\n",
    "34a32eb8d0dcd4c1c2480e8f5bd0fc067ff121108e615e2b2b41f40aa1bf8c7c",
    "04c86f3e95ec630c9f83687fda1b95f28d0895b4f9310635778a7d3b38c49dcf6e069c753b3344eac5bf870af0be35c27fd378981102160b"
    "bc3d3191c82462b236",
};

}  // namespace kelmora::test
