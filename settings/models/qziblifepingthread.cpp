/*
 * Runs the keep-alive loop: it sleeps for the interval, reads one attribute on the shared session,
 * and repeats until m_stop is set. The stop flag is polled between 100 ms sleeps, so a stop from
 * the GUI thread waits for at most about one step plus a read that is already under way.
 */
#include "qziblifepingthread.h"

#include <algorithm>
#include <memory>

#include "kxsession.h"
#include "qzibaddressspacemodel.h"

extern "C" {
#include "zibkx_types_generated.h"
}

QzibLifePingThread::QzibLifePingThread(KxSessionClass* session, QObject* parent) : QThread(parent), m_session(session)
{
}

QzibLifePingThread::~QzibLifePingThread()
{
    m_stop = true;
    wait();
}

int QzibLifePingThread::intervalFor(double revisedTimeout)
{
    // NaN fails the comparison and so takes the default too.
    if (!(revisedTimeout > 0))
        revisedTimeout = 1000;
    // Examples: 60000 gives 30000; 1e12 is clamped to 2147483647 and gives 1073741823; 1.5 becomes
    // 1, halves to 0 and is raised to 1.
    revisedTimeout = std::min(std::max(revisedTimeout, 1.0), 2147483647.0);
    return std::max(1, int(revisedTimeout) / 2);
}

void QzibLifePingThread::run()
{
    while (!m_stop) {
        // With an interval of 250 the loop makes 2 steps and sleeps 200 ms, because the remainder
        // is dropped. Below 100 ms it makes one sleep of the full interval, which cannot be
        // stopped early.
        const int steps = m_interval / 100;
        if (steps < 1) {
            msleep(m_interval);
        } else {
            for (int i = 0; i < steps; ++i) {
                if (m_stop)
                    return;
                msleep(100);
            }
        }
        if (m_stop)
            return;

        KxRequestHeaderClass header;
        m_session->buildRequestHeader(&header);
        ZibKx_ReadValueId node;
        ZibKx_ReadValueId_Initialize(&node);
        KxNodeIdPrivate(2259, 0).copyTo(&node.NodeId);
        node.AttributeId = 13;
        ZibKx_ReadRequest c;
        ZibKx_ReadRequest_Initialize(&c);
        c.MaxAge = 0;
        c.TimestampsToReturn = ZibKx_TimestampsToReturn(1);
        c.NoOfNodesToRead = 1;
        c.NodesToRead = &node;
        KxReadRequestClass request(&c);
        // The request's pointer to the stack-held node is removed before the clear, so
        // ZibKx_ReadRequest_Clear sees no array, and node is cleared by its own call.
        c.NoOfNodesToRead = 0;
        c.NodesToRead = nullptr;
        ZibKx_ReadRequest_Clear(&c);
        ZibKx_ReadValueId_Clear(&node);
        request.setRequestHeader(&header);
        KxReadResponseClass response;
        std::unique_ptr<KxStatusCodeClass> status(m_session->read(&request, &response));
        // The counter also counts reads that failed.
        ++m_reads;
        if (!status || status->isNotGood()) {
            // The loop ends at the while check, so no further read is attempted.
            m_stop = true;
            continue;
        }
        // An uncertain result keeps the session alive all the same.
        if (kxServiceResult(response.privatePart()->ResponseHeader.get()) & 0x80000000u)
            m_stop = true;
    }
}
