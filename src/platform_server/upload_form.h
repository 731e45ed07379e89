#pragma once
// The three multipart forms the app sends to the transcription endpoint, checked
// field by field and in order.
#include <httplib.h>

#include <string>
#include <vector>

#include "core/result.h"

namespace mirvo::platform_server {

enum class UploadKind { Single, Chunk, Edit };

struct UploadForm {
  UploadKind kind = UploadKind::Single;
  std::string transcription;  // Edit only: the merged text to edit
};

// The error text says which field is wrong; it is answered with status 400.
Result<UploadForm> validate_upload(const std::vector<httplib::MultipartFormData>& parts);

const char* upload_kind_name(UploadKind kind);

}  // namespace mirvo::platform_server
