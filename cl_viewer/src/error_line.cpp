/*
 * Turns a caught failure into the text of an error line.
 */
#include "error_line.h"

#include "GenICam/GCBase.h"

namespace ombrix::clviewer {

std::string ErrorLine(const std::string& description) { return "ERROR : '" + description + "'"; }

std::string DescriptionOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const GenICam::GenericException& e) {
        // GenericException is itself a std::exception, so its handler has to stand before the
        // general one.
        return e.GetDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace ombrix::clviewer
