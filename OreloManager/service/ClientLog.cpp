/*
 * Defines the lcClient logging category; logging rules address it as orelo.client.
 */
#include "ClientLog.h"

Q_LOGGING_CATEGORY(lcClient, "orelo.client")
