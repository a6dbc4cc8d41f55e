#include "tesselapi/APIRequestError.h"

namespace tesselapi {

std::string APIRequestError::description() const {
    switch (kind_) {
        case Kind::invalidStatusCode: return "Invalid status code " + std::to_string(status_);
        case Kind::invalidUrl: return "Invalid URL";
        case Kind::invalidResponse: return "Invalid response";
        case Kind::invalidData: return "Invalid data";
        case Kind::invalidHeader: return "Header \"" + text_.value_or("") + "\" holds a line break or NUL character";
        case Kind::repeatedPageOffset: return "The service handed out the page offset it was asked with";
    }
    return "Invalid request";
}

}  // namespace tesselapi
