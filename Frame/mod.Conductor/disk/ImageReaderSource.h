// ImageReaderSource: what an image level hands the inner disk of a chain
// whose source is a stored image: the selected version's layout (null
// without one, shared so that a later selection does not pull it away),
// the image path and password, the version and the image id.
#pragma once

#include <memory>
#include <string>

#include "ImageRecords.h"
#include "disk/ImageDisk.h"

struct ImageReaderSource {
    std::shared_ptr<CImageDisk> layout;
    std::u16string strImagePath;
    std::u16string strPassword;
    _QM_VERSION version{};
    GUID imageId{};
};
