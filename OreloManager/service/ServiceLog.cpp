/*
 * Defines the logging category, named "orelo.service", that the service layer shares.
 */
#include "ServiceLog.h"

Q_LOGGING_CATEGORY(lcService, "orelo.service")
