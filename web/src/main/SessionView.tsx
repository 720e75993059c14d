// The selected session: header, player, transcript and summaries.
import { useEffect, useRef, useState } from 'preact/hooks';
import { FileAudio } from 'lucide-preact';
import { Badge, Button, Card, Spinner, statusTone } from '../components/ui';
import { activities, summaryCardId, transcribeCardId } from '../lib/activity';
import { invoke } from '../lib/bridge';
import { formatClock, formatDate } from '../lib/format';
import { notify } from '../lib/notices';
import type { Segment, Session, Summary, SummaryProgress, SummaryTemplate, SummaryToken } from '../lib/types';
import { useBridgeEvent } from '../lib/useEvent';
import { Player, type PlayerState } from './Player';
import { reloadSessions, timeFormat } from './store';
import { Summaries } from './Summaries';
import { Transcript } from './Transcript';

const errorText = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));

export function SessionView({ session }: { session: Session }) {
  const id = session.id;
  const [segments, setSegments] = useState<Segment[] | null>(null);
  const [summaries, setSummaries] = useState<Summary[]>([]);
  const [templates, setTemplates] = useState<SummaryTemplate[]>([]);
  const [audioPath, setAudioPath] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [transcribing, setTranscribing] = useState(false);
  const [generating, setGenerating] = useState(false);
  const [player, setPlayer] = useState<PlayerState>({ ready: false, playing: false, position: 0 });
  const audio = useRef<HTMLAudioElement>(null);

  const loadTranscript = () =>
    invoke<Segment[]>('get_transcript', { sessionId: id }).then(setSegments, (e) => {
      console.error('Failed to load transcript:', e);
      setSegments((s) => s ?? []);
    });
  const loadSummaries = () =>
    invoke<Summary[]>('get_summaries', { sessionId: id }).then(setSummaries, (e) => console.error('Failed to load summaries:', e));

  useEffect(() => {
    loadTranscript();
    loadSummaries();
    invoke<SummaryTemplate[]>('get_templates').then(setTemplates, (e) => console.error('Failed to load templates:', e));
  }, [id]);

  useEffect(() => {
    if (!session.audio_file_path) {
      setAudioPath(null);
      return;
    }
    invoke<string | null>('get_session_audio_path', { sessionId: id })
      .then(setAudioPath, (e) => console.error('Failed to get audio path:', e));
  }, [id, session.audio_file_path]);

  useBridgeEvent<number>('session-changed', (changed) => {
    if (changed !== id) return;
    setTranscribing(false);
    loadTranscript();
  });

  useBridgeEvent<SummaryProgress>('summary-progress', (p) => {
    if (p.session_id !== id) return;
    if (p.status === 'complete') {
      activities.complete(summaryCardId(id));
      loadSummaries();
    } else if (p.status === 'error') {
      setGenerating(false);
    } else if ((p.status === 'chunked' || p.status === 'generating') && p.detail) {
      activities.start(summaryCardId(id), p.detail);
    }
  });

  useBridgeEvent<SummaryToken>('summary-token', (t) => {
    if (t.session_id === id) activities.appendDetail(summaryCardId(id), t.token);
  });

  const fail = (text: string) => {
    setError(text);
    notify('error', text);
  };

  const transcribe = async () => {
    const card = transcribeCardId(id);
    setTranscribing(true);
    setError(null);
    activities.start(card, 'Transcribing audio...');
    try {
      setSegments(await invoke<Segment[]>('transcribe_session', { sessionId: id }));
      activities.complete(card);
    } catch (e) {
      console.error('Failed to transcribe session:', e);
      activities.fail(card, errorText(e));
      fail(errorText(e));
    }
    setTranscribing(false);
    await reloadSessions();
  };

  const generate = async (templateId: number) => {
    const card = summaryCardId(id);
    setGenerating(true);
    setError(null);
    activities.start(card, 'Generating summary...');
    try {
      const summary = await invoke<Summary>('generate_summary', { sessionId: id, templateId });
      setSummaries((list) => [summary, ...list.filter((s) => s.id !== summary.id)]);
      activities.complete(card);
    } catch (e) {
      console.error('Failed to generate summary:', e);
      activities.fail(card, errorText(e));
      fail(errorText(e));
    }
    setGenerating(false);
  };

  const deleteSummary = async (summaryId: number) => {
    try {
      await invoke('delete_summary', { id: summaryId });
      setSummaries((list) => list.filter((s) => s.id !== summaryId));
    } catch (e) {
      console.error('Failed to delete summary:', e);
    }
  };

  const seek = (ms: number) => {
    const el = audio.current;
    if (!el || !player.ready) return;
    el.currentTime = ms / 1000;
    el.play().catch((e) => console.error('Failed to play recording:', e));
  };

  const running = transcribing || activities.isRunning(transcribeCardId(id));
  const finished = session.status === 'completed' || session.status === 'error';
  const duration = session.duration_seconds;

  return (
    <div class="view session-view" data-session-id={id}>
      <header class="session-header">
        <div>
          <h1>{session.title}</h1>
          <div class="when">
            {formatDate(session.created_at, timeFormat.value)}
            {duration != null && duration > 0 && <> · <span class="mono">{formatClock(duration)}</span></>}
          </div>
        </div>
        <Badge tone={statusTone(session.status)}>{session.status}</Badge>
      </header>

      {error && <Card title="Error" class="card-error"><p>{error}</p></Card>}

      {/* The file is still being written while recording: its header gives no
          length yet, and a player loaded then would keep showing none. */}
      {session.status !== 'recording' && session.audio_file_path && audioPath && (
        <Player key={audioPath} sessionId={id} path={audioPath} audio={audio} onState={setPlayer}
          onDeleted={() => setAudioPath(null)} />
      )}

      {segments === null ? (
        <div class="center-fill"><Spinner delayed /></div>
      ) : segments.length > 0 ? (
        <>
          <Transcript segments={segments} playing={player.playing} positionMs={player.position * 1000}
            canRetranscribe={finished} busy={running} onRetranscribe={transcribe} onSeek={seek} />
          <Summaries summaries={summaries} templates={templates} generating={generating}
            onGenerate={generate} onDelete={deleteSummary} />
        </>
      ) : finished && !running ? (
        <Card class="empty-transcript">
          <div class="center-fill">
            <FileAudio width={28} height={28} />
            <h2>No transcript yet</h2>
            <p>Transcribe this recording to see the text here.</p>
            <Button variant="primary" onClick={transcribe}>Transcribe</Button>
          </div>
        </Card>
      ) : session.status === 'recording' ? (
        <Card><p class="secondary">Recording in progress. Transcript will be available after the recording is stopped.</p></Card>
      ) : !running ? (
        <Card><p class="secondary">No transcript available.</p></Card>
      ) : (
        <Card><div class="center-fill"><Spinner /><p>Transcribing audio...</p></div></Card>
      )}
    </div>
  );
}
