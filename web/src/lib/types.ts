// Records as the back end's commands and events carry them.

export interface Session {
  id: number;
  title: string;
  status: string;
  duration_seconds: number | null;
  language: string | null;
  audio_file_path: string | null;
  created_at: string;
}

export interface Segment {
  id: number;
  session_id: number;
  speaker_label: string | null;
  start_time_ms: number;
  end_time_ms: number;
  text: string;
  confidence: number | null;
}

export interface Summary {
  id: number;
  session_id: number;
  template_id: number | null;
  template_name: string;
  content: string;
  model_used: string | null;
  generation_duration_ms: number | null;
  created_at: string;
}

export interface SummaryTemplate {
  id: number;
  name: string;
  slug: string;
  description: string | null;
  system_prompt: string;
  is_default: boolean;
  sort_order: number;
}

export interface RecordingStatus {
  is_recording: boolean;
  is_paused: boolean;
  duration_seconds: number | null;
  audio_level: number | null;
  session_id: number | null;
}

export interface TranscriptionEstimate {
  session_id: number;
  estimate_ms: number;
  based_on_history: boolean;
}

export interface SummaryProgress {
  session_id: number;
  status: string;
  detail: string | null;
}

export interface SummaryToken {
  session_id: number;
  token: string;
}

export interface TranscriptionError {
  session_id: number;
  error: string;
}

export interface ModelInfo {
  id: string;
  model_type: string;
  display_name: string;
  file_path: string | null;
  file_size_bytes: number | null;
  download_url: string;
  sha256_hash: string | null;
  status: string;
  is_selected: boolean;
  // Catalogue extras as stored: a JSON object in text form (tier, ram, description …).
  metadata: string | null;
}

export interface ModelDownloadProgress {
  model_id: string;
  downloaded_bytes: number;
  total_bytes: number | null;
  progress: number | null;
}
