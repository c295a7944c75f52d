/*
 * Refills the saved projects model with what ProjectStore lists now.
 */
#include "LocalPipeline.h"
#include "ProjectStore.h"

void LocalPipeline::refreshProjects()
{
    m_savedProjects->setRecords(ProjectStore::listProjects());
}
